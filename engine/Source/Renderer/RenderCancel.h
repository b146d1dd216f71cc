#pragma once
// Lets the renderer give up a view family part-way. The family names the
// flag of whoever asked for it; while it renders, that flag is the one the
// renderer's parallel loops look at before each row or tile, so a render
// that is no longer wanted (its client left, its time ran out, the program
// stops) ends within one row's work instead of one whole image's. What a
// cancelled render leaves in its images is unfinished; whoever raised the
// flag discards it.
#include "Core/CancelFlag.h"

// Publishes Flag (may be null) to the renderer's loops for its lifetime.
// The game thread renders one family at a time, so one flag is published.
class FRenderCancelScope
{
public:
    explicit FRenderCancelScope(const FCancelFlag* Flag);
    ~FRenderCancelScope();
    FRenderCancelScope(const FRenderCancelScope&) = delete;
    FRenderCancelScope& operator=(const FRenderCancelScope&) = delete;

private:
    const FCancelFlag* Previous;
};

// Whether the family being rendered is no longer wanted. Cheap: two
// relaxed loads, meant for once per row or tile.
bool IsRenderCancelled();
