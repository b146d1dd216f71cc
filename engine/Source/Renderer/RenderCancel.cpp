/*
 * Keeps the cancel flag being rendered in one process-wide atomic; nested scopes restore the one
 * before, and with none published, program stop decides.
 */
#include "Renderer/RenderCancel.h"

namespace {
std::atomic<const FCancelFlag*> PublishedFlag{nullptr};
}

FRenderCancelScope::FRenderCancelScope(const FCancelFlag* Flag)
    : Previous(PublishedFlag.exchange(Flag, std::memory_order_relaxed))
{}

FRenderCancelScope::~FRenderCancelScope()
{
    PublishedFlag.store(Previous, std::memory_order_relaxed);
}

bool IsRenderCancelled()
{
    const FCancelFlag* Flag = PublishedFlag.load(std::memory_order_relaxed);
    return Flag ? Flag->IsRaised() : FCancelFlag::IsProgramStopping();
}
