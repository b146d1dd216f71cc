#pragma once
// The request memory all connections hold together, and what one request
// holds of it.
#include "Core/CoreTypes.h"

#include <atomic>
#include <memory>

// Request bytes in flight, shared by the manager and its workers (which may
// outlive it for a moment).
class FRequestBudget
{
public:
    // Adds Bytes when the total stays within Limit.
    bool TryCharge(int64 Bytes, int64 Limit);
    void Release(int64 Bytes);
    int64 GetInFlight() const { return InFlight.load(); }

private:
    std::atomic<int64> InFlight{0};
};

// What one request holds of a budget; released when it goes.
class FBudgetCharge
{
public:
    FBudgetCharge() = default;
    explicit FBudgetCharge(std::shared_ptr<FRequestBudget> InBudget) : Budget(std::move(InBudget)) {}
    FBudgetCharge(FBudgetCharge&& Other) noexcept;
    FBudgetCharge& operator=(FBudgetCharge&& Other) noexcept;
    ~FBudgetCharge() { Release(); }

    bool TryAdd(int64 Bytes, int64 Limit);
    void Release();
    int64 GetCharged() const { return Charged; }

private:
    std::shared_ptr<FRequestBudget> Budget;
    int64 Charged = 0;
};
