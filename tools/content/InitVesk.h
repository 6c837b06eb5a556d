#pragma once

#include <vector>

namespace vesk::content
{
/** Monotone cubic interpolation (Fritsch and Carlson): a C1 curve through the points (xs, ys),
    xs strictly ascending, that never overshoots: between two points it stays within their
    values, and it is flat at every local extreme. Evaluated at each of at; values outside the
    points' span take the nearest end value. */
std::vector<double> monotoneCubic (const std::vector<double>& xs, const std::vector<double>& ys,
                                   const std::vector<double>& at);
} // namespace vesk::content
