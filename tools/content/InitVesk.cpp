/*
 * Works out one slope per point, then answers each query from the two points around it. Secants
 * between neighbours give first slopes, a second pass shrinks them in place from left to right,
 * and only the finished slopes feed the cubic Hermite weights. Neighbouring xs are subtracted and
 * divided by, so they must differ.
 */
#include "tools/content/InitVesk.h"

#include <algorithm>
#include <cmath>

namespace vesk::content
{
std::vector<double> monotoneCubic (const std::vector<double>& xs, const std::vector<double>& ys,
                                   const std::vector<double>& at)
{
    const size_t n = std::min (xs.size(), ys.size());
    std::vector<double> out;
    out.reserve (at.size());
    if (n == 0)
        return std::vector<double> (at.size(), 0.0);
    if (n == 1)
        return std::vector<double> (at.size(), ys[0]);

    std::vector<double> secant (n - 1), slope (n, 0.0);
    for (size_t k = 0; k + 1 < n; ++k)
        secant[k] = (ys[k + 1] - ys[k]) / (xs[k + 1] - xs[k]);
    slope[0] = secant[0];
    slope[n - 1] = secant[n - 2];
    // Secants 2 and 4 give slope 3; 2 and -1 differ in sign, so the point is a peak and gets 0.
    for (size_t k = 1; k + 1 < n; ++k)
        slope[k] = secant[k - 1] * secant[k] <= 0.0 ? 0.0 : 0.5 * (secant[k - 1] + secant[k]);
    // Fritsch-Carlson limit: keeps each piece monotone between its two points.
    for (size_t k = 0; k + 1 < n; ++k)
    {
        if (secant[k] == 0.0)
        {
            slope[k] = slope[k + 1] = 0.0;
            continue;
        }
        const double a = slope[k] / secant[k], b = slope[k + 1] / secant[k];
        const double r = a * a + b * b;
        // With a = b = 3, r is 18, t about 0.71, and both ratios drop to 2.12, back on the circle
        // of radius 3.
        if (r > 9.0)
        {
            const double t = 3.0 / std::sqrt (r);
            slope[k] = t * a * secant[k];
            slope[k + 1] = t * b * secant[k];
        }
    }

    for (double x : at)
    {
        if (x <= xs[0])
        {
            out.push_back (ys[0]);
            continue;
        }
        if (x >= xs[n - 1])
        {
            out.push_back (ys[n - 1]);
            continue;
        }
        // x lies strictly inside the span here, so k runs from 0 to n - 2 and k + 1 exists.
        const size_t k = (size_t) (std::upper_bound (xs.begin(), xs.begin() + (long) n, x) - xs.begin()) - 1;
        const double h = xs[k + 1] - xs[k];
        const double t = (x - xs[k]) / h;
        const double t2 = t * t, t3 = t2 * t;
        out.push_back ((2 * t3 - 3 * t2 + 1) * ys[k] + (t3 - 2 * t2 + t) * h * slope[k]
                       + (-2 * t3 + 3 * t2) * ys[k + 1] + (t3 - t2) * h * slope[k + 1]);
    }
    return out;
}
} // namespace vesk::content
