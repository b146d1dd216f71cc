/*
 * FFloat16 stores only the raw 16-bit pattern in Encoded: one sign bit, five exponent bits biased
 * by 15 and ten mantissa bits. GetFloat rebuilds a float by moving those fields into their float32
 * positions. Set splits a float's bits and repacks them, rounding off the dropped mantissa bits.
 */
#pragma once
// IEEE half-precision floats for 16-bit images. Conversion to float follows
// the engine's rule: zero stays zero, subnormals are m * 2^-24, infinities
// and NaNs become +-65504; from float, values round to nearest and overflow
// clamps to +-65504.
#include "Core/CoreTypes.h"

#include <cstring>

struct FFloat16
{
    uint16 Encoded = 0;

    FFloat16() = default;
    explicit FFloat16(float Value) { Set(Value); }

    float GetFloat() const
    {
        const uint32 Sign = static_cast<uint32>(Encoded >> 15) << 31;
        const uint32 Exponent = (Encoded >> 10) & 0x1F;
        const uint32 Mantissa = Encoded & 0x3FF;
        float Result;
        if (Exponent == 0)
        {
            // 1/16777216 is 2^-24, so Mantissa 1 decodes to the smallest half subnormal.
            Result = static_cast<float>(Mantissa) * (1.0f / 16777216.0f);
            return Sign ? -Result : Result;
        }
        if (Exponent == 31)
        {
            return Sign ? -65504.0f : 65504.0f;
        }
        // Rebiases the exponent from 15 to 127 and widens the mantissa from 10 to 23 bits. For
        // example, 0x3C00 has exponent 15 and mantissa 0, giving 127 << 23, which is 1.0f.
        const uint32 Bits = Sign | ((Exponent - 15 + 127) << 23) | (Mantissa << 13);
        std::memcpy(&Result, &Bits, sizeof(Result));
        return Result;
    }

    void Set(float Value)
    {
        uint32 Bits;
        std::memcpy(&Bits, &Value, sizeof(Bits));
        const uint16 Sign = static_cast<uint16>((Bits >> 16) & 0x8000);
        const int32 Exponent = static_cast<int32>((Bits >> 23) & 0xFF);
        uint32 Mantissa = Bits & 0x7FFFFF;
        if (Exponent == 0xFF && Mantissa != 0)
        {
            Encoded = Sign | 0x7BFF; // NaN has no place in an image: the largest value
            return;
        }
        const int32 HalfExponent = Exponent - 127 + 15;
        if (HalfExponent >= 31)
        {
            Encoded = Sign | 0x7BFF;
            return;
        }
        if (HalfExponent <= 0)
        {
            // Below half exponent -10 the value is under half of the smallest subnormal, so it
            // rounds to zero and only the sign remains.
            if (HalfExponent < -10)
            {
                Encoded = Sign;
                return;
            }
            // Restores the implicit leading one, so the shift yields the subnormal mantissa m =
            // value * 2^24.
            Mantissa |= 0x800000;
            const int32 Shift = 14 - HalfExponent;
            uint32 Half = Mantissa >> Shift;
            const uint32 Remainder = Mantissa & ((1u << Shift) - 1);
            const uint32 HalfWay = 1u << (Shift - 1);
            // Rounds to nearest with ties to even. A carry out of ten bits lands on 0x400, the
            // smallest normal, which is the correct result.
            if (Remainder > HalfWay || (Remainder == HalfWay && (Half & 1))) ++Half;
            Encoded = Sign | static_cast<uint16>(Half);
            return;
        }
        uint32 Half = (static_cast<uint32>(HalfExponent) << 10) | (Mantissa >> 13);
        const uint32 Remainder = Mantissa & 0x1FFF;
        // 0x1000 is half the range of the 13 dropped bits. A rounding carry may move into the
        // exponent, which is correct unless it reaches the infinity pattern.
        if (Remainder > 0x1000 || (Remainder == 0x1000 && (Half & 1))) ++Half;
        if (Half >= 0x7C00) Half = 0x7BFF;
        Encoded = Sign | static_cast<uint16>(Half);
    }
};
