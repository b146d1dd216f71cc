/*
 * Keeps a shared count of request bytes in flight, checked against a limit the caller passes, plus
 * a movable per-request charge that adds to that count and gives its bytes back on Release.
 */
#include "VeltrinRequestBudget.h"

#include <utility>

bool FRequestBudget::TryCharge(int64 Bytes, int64 Limit)
{
    // A failed compare_exchange_weak reloads Current, so the limit test reruns on the fresh total.
    // For example, with 900 in flight and a limit of 1000, a charge of 200 is refused and nothing
    // is added.
    int64 Current = InFlight.load();
    do
    {
        if (Current + Bytes > Limit)
        {
            return false;
        }
    } while (!InFlight.compare_exchange_weak(Current, Current + Bytes));
    return true;
}

void FRequestBudget::Release(int64 Bytes)
{
    InFlight.fetch_sub(Bytes);
}

FBudgetCharge::FBudgetCharge(FBudgetCharge&& Other) noexcept
    : Budget(std::move(Other.Budget)), Charged(std::exchange(Other.Charged, 0))
{}

FBudgetCharge& FBudgetCharge::operator=(FBudgetCharge&& Other) noexcept
{
    if (this != &Other)
    {
        Release();
        Budget = std::move(Other.Budget);
        Charged = std::exchange(Other.Charged, 0);
    }
    return *this;
}

bool FBudgetCharge::TryAdd(int64 Bytes, int64 Limit)
{
    if (Bytes <= 0)
    {
        return true;
    }
    if (!Budget || !Budget->TryCharge(Bytes, Limit))
    {
        return false;
    }
    Charged += Bytes;
    return true;
}

void FBudgetCharge::Release()
{
    if (Budget && Charged > 0)
    {
        Budget->Release(Charged);
    }
    Charged = 0;
}
