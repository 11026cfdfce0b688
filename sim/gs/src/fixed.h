// Exact integer helpers shared by the setup and edge-walk stages.
#pragma once

#include <cstdint>

namespace ps2sim::gs {

using i128 = __int128;

// Floor and ceiling of n / d for d > 0.
template <class T> constexpr T floor_div(T n, T d) {
    T q = n / d;
    return (n % d != 0 && n < 0) ? q - 1 : q;
}
template <class T> constexpr T ceil_div(T n, T d) {
    T q = n / d;
    return (n % d != 0 && n > 0) ? q + 1 : q;
}
// Pixel index of the first centre at or after a position in sixteenths.
constexpr int ceil16(int64_t v) {
    return int(floor_div<int64_t>(v + 15, 16));
}

constexpr int64_t saturate(i128 v, int64_t lim) {
    return v > lim ? lim : v < -lim ? -lim : int64_t(v);
}

} // namespace ps2sim::gs
