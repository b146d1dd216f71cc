/*
 * Issues process-wide unique handle ids from an atomic counter starting at 1, leaving 0 for
 * invalid handles.
 */
#include "Core/Delegates.h"

#include <atomic>

FDelegateHandle FDelegateHandle::MakeNew()
{
    static std::atomic<uint64> NextId{1};
    return FDelegateHandle(NextId.fetch_add(1));
}
