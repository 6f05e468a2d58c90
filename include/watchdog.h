#ifndef KFX_WATCHDOG_H_
#define KFX_WATCHDOG_H_

// Ends a wait that the database's own timeout did not end: a server frozen
// in the middle of a statement, a network path gone dead without a reset.
// The run arms it before each call into the database and disarms it after;
// when a call has not returned within the limit, a thread of its own calls
// the expiry action once. The program's action ends the process (the
// progress file already names the booking in flight, which the next run
// looks up), since no ODBC call can be taken back safely from outside. It
// fires within a tenth of the limit (at most a second) after it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

class Watchdog {
 public:
  using Action = std::function<void()>;

  // A zero limit makes a watchdog that never expires and starts no thread.
  Watchdog(std::chrono::milliseconds limit, Action on_expiry);
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
  ~Watchdog();

  void Arm();
  void Disarm();

 private:
  void Watch();

  const std::chrono::milliseconds limit_;
  Action on_expiry_;
  // When the call under watch began (steady clock, ns); 0 when none is.
  std::atomic<std::int64_t> armed_since_{0};
  std::mutex mutex_;
  std::condition_variable quit_changed_;
  bool quit_ = false;
  std::thread thread_;
};

// Arms a watchdog for one scope.
class ArmedWatchdog {
 public:
  explicit ArmedWatchdog(Watchdog* watchdog) : watchdog_(watchdog) {
    watchdog_->Arm();
  }
  ArmedWatchdog(const ArmedWatchdog&) = delete;
  ArmedWatchdog& operator=(const ArmedWatchdog&) = delete;
  ~ArmedWatchdog() { watchdog_->Disarm(); }

 private:
  Watchdog* watchdog_;
};

#endif  // KFX_WATCHDOG_H_
