/*
 * Measures JSON bracket depth without parsing, tracking only whether the scan is inside a string,
 * and builds the refusal message.
 */
#include "Core/JsonNesting.h"

namespace JsonNesting {

bool Exceeds(std::string_view Text, int Limit)
{
    int Depth = 0;
    bool bInString = false;
    for (size_t Index = 0; Index < Text.size(); ++Index)
    {
        const char Character = Text[Index];
        if (bInString)
        {
            // A backslash skips the next character, so an escaped quote does not end the string.
            if (Character == '\\')
            {
                ++Index;
            }
            else if (Character == '"')
            {
                bInString = false;
            }
            continue;
        }
        switch (Character)
        {
        case '"': bInString = true; break;
        case '[':
        case '{':
            if (++Depth > Limit) return true;
            break;
        case ']':
        case '}':
            // Unmatched closers never push the depth below zero, so they cannot offset later
            // openers.
            if (Depth > 0) --Depth;
            break;
        default: break;
        }
    }
    return false;
}

std::string Refusal(int Limit)
{
    return "JSON nested deeper than " + std::to_string(Limit) + " levels";
}

}
