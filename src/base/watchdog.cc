#include "watchdog.h"

#include <algorithm>
#include <utility>

namespace {

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

Watchdog::Watchdog(std::chrono::milliseconds limit, Action on_expiry)
    : limit_(limit), on_expiry_(std::move(on_expiry)) {
  if (limit_.count() > 0)
    thread_ = std::thread(&Watchdog::Watch, this);
}

Watchdog::~Watchdog() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  quit_changed_.notify_all();
  if (thread_.joinable())
    thread_.join();
}

void Watchdog::Arm() {
  // Once per database call: no lock and no wake-up of the watching thread,
  // which looks now and then instead.
  if (limit_.count() > 0)
    armed_since_.store(Now(), std::memory_order_relaxed);
}

void Watchdog::Disarm() {
  armed_since_.store(0, std::memory_order_relaxed);
}

void Watchdog::Watch() {
  const std::int64_t limit =
      std::chrono::duration_cast<std::chrono::nanoseconds>(limit_).count();
  // It fires at most this much after the limit.
  const auto look_every = std::clamp(limit_ / 10, std::chrono::milliseconds(1),
                                     std::chrono::milliseconds(1000));
  std::unique_lock lock(mutex_);
  while (!quit_) {
    quit_changed_.wait_for(lock, look_every, [this] { return quit_; });
    const std::int64_t since = armed_since_.load(std::memory_order_relaxed);
    if (quit_ || since == 0 || Now() - since < limit)
      continue;
    // Once per call: a call that went on would need arming anew.
    std::int64_t expected = since;
    if (!armed_since_.compare_exchange_strong(expected, 0))
      continue;
    lock.unlock();
    on_expiry_();
    lock.lock();
  }
}
