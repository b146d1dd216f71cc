#pragma once
// Process-wide engine clock settings: whether the engine steps time by a
// fixed delta (renders do, one sequence frame per tick) and that delta.
// Game thread only.
class FApp
{
public:
    static bool UseFixedTimeStep() { return bUseFixedTimeStep; }
    static void SetUseFixedTimeStep(bool bValue) { bUseFixedTimeStep = bValue; }
    static double GetFixedDeltaTime() { return FixedDeltaTime; }
    static void SetFixedDeltaTime(double Seconds) { FixedDeltaTime = Seconds; }
    // The delta a tick advances worlds by: the fixed one when set, else the
    // measured one.
    static double GetDeltaTime(double MeasuredSeconds) { return bUseFixedTimeStep ? FixedDeltaTime : MeasuredSeconds; }

private:
    static inline bool bUseFixedTimeStep = false;
    static inline double FixedDeltaTime = 1.0 / 30.0;
};
