/*
 * Real clocks behind the MonotonicClock and WallClock interfaces. Each reads its std::chrono clock
 * and converts the time since that clock's epoch to whole nanoseconds. Each factory builds its
 * clock once, in a function-local static, and hands every caller the same shared instance.
 */
#include <chrono>

#include "common/app_services.h"

namespace gk {
namespace {

class SteadyClock final : public MonotonicClock {
 public:
  std::int64_t now_ns() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

class SystemClock final : public WallClock {
 public:
  std::int64_t unix_time_ns() const override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }
};

}  // namespace

std::shared_ptr<const MonotonicClock> system_monotonic_clock() {
  // Static initialisation is thread-safe in C++11 and later, so concurrent first calls still build
  // one clock.
  static const auto clock = std::make_shared<const SteadyClock>();
  return clock;
}

std::shared_ptr<const WallClock> system_wall_clock() {
  static const auto clock = std::make_shared<const SystemClock>();
  return clock;
}

}  // namespace gk
