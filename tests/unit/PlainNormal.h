#pragma once

#include "learning/NormalStream.h"

#include <cmath>
#include <random>

namespace vesk::test
{
/** The synthesis' noise computed the plain way: std::mt19937 seeded with 0 through the polar
    method, one value after the other. */
struct PlainNormal
{
    std::mt19937 generator { 0 };
    bool hasSecond = false;
    double second = 0.0;

    double uniform()
    {
        const double lo = generator();
        const double hi = generator();
        return (lo + hi * 4294967296.0) / 18446744073709551616.0;
    }

    double operator()()
    {
        if (hasSecond)
        {
            hasSecond = false;
            return second;
        }
        double v1, v2, s;
        do
        {
            v1 = 2.0 * uniform() - 1.0;
            v2 = 2.0 * uniform() - 1.0;
            s = v1 * v1 + v2 * v2;
        } while (s >= 1.0 || s == 0.0);
        const double m = std::sqrt (-2.0 * detail::noiseLog (s) / s);
        second = v2 * m;
        hasSecond = true;
        return v1 * m;
    }
};
} // namespace vesk::test
