#include "kova_sim/time.h"

namespace kova::sim {
namespace {

constexpr std::uint64_t kNsPerSecond = 1'000'000'000;

}  // namespace

Pacer::Span Pacer::take(TimePoint ready, std::uint64_t units, std::uint64_t rate) {
    if (rate == 0) return {ready, ready};
    TimePoint start = free_;
    if (ready >= free_) {
        start = ready;
        remainder_ = 0;  // an idle gap: the fraction of the last unit is gone
    }
    const std::uint64_t scaled = units * kNsPerSecond + remainder_;
    remainder_ = scaled % rate;
    free_ = start + Duration(scaled / rate);
    return {start, free_};
}

Duration units_time(std::uint64_t units, std::uint64_t rate) {
    return rate == 0 ? Duration(0) : Duration(units * kNsPerSecond / rate);
}

}  // namespace kova::sim
