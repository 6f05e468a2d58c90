#include "stop_request.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// Lock-free, so a signal handler may set it.
std::atomic<bool> stop_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

}  // namespace

void RequestStop() {
  stop_requested.store(true);
}

bool StopRequested() {
  return stop_requested.load(std::memory_order_relaxed);
}

bool WaitUnlessStopped(int milliseconds) {
  // In slices, so that a stop signal ends the wait soon.
  for (int waited = 0; waited < milliseconds; waited += 50) {
    if (StopRequested())
      return false;
    std::this_thread::sleep_for(
        std::chrono::milliseconds(std::min(50, milliseconds - waited)));
  }
  return !StopRequested();
}

void ClearStopRequest() {
  stop_requested.store(false);
}
