#pragma once
// The bound on how deeply a JSON document the engine reads may nest its
// arrays and objects. Parsers and the code that walks their trees recurse
// once per level, so a small file nested a few hundred thousand levels deep
// would overflow the stack; every document is measured before it is parsed.
#include <string>
#include <string_view>

namespace JsonNesting {

// Far beyond any real content (maps, their extras, sequences, materials,
// project and plugin files nest a dozen levels at most).
inline constexpr int MaxDepth = 512;

// Whether Text opens more than Limit arrays and objects inside one another.
// Brackets inside strings do not count. Reads no further than needed.
bool Exceeds(std::string_view Text, int Limit = MaxDepth);

// The reason a refused document gives: "JSON nested deeper than 512 levels".
std::string Refusal(int Limit = MaxDepth);

}
