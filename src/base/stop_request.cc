#include "stop_request.h"

#include <atomic>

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

void ClearStopRequest() {
  stop_requested.store(false);
}
