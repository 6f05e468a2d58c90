#ifndef KFX_DB_DB_ERRORS_H_
#define KFX_DB_DB_ERRORS_H_

// Errors of the database layer. The run reports every EDatabaseError with
// the statement that caused it.

#include <stdexcept>
#include <string>

// What a failed call tells of its statement: only an answer about it makes
// a booking a reject; one the database never answered about is left for the
// next run.
enum class CallFailure {
  kAnswered,        // the database, the driver or the tool refused it: sent
                    // again it fails again
  kNotOpened,       // no connection could be opened: it never left the
                    // process
  kLoginRefused,    // ... and none will for these settings: the driver
                    // manager knows no such data source or driver, or the
                    // database refused the login (SQLSTATE IM..., 28...)
  kTimedOut,        // cancelled past the statement timeout: it may or may
                    // not have been committed
  kConnectionLost,  // the connection went while it was out: the same
  kOfTheMoment,     // the database answered that it cannot now (a deadlock,
                    // a lock, resources, a read-only standby): nothing was
                    // stored, and the same statement may pass in a moment
  kOutcomeUnknown,  // the database answered that it does not know whether
                    // it was committed (40003, Oracle's fail-over)
};

class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message,
                          CallFailure failure = CallFailure::kAnswered)
      : std::runtime_error(message), failure_(failure) {}

  CallFailure failure() const { return failure_; }

 private:
  CallFailure failure_;
};

// An error the driver or the database reported; the message holds every
// diagnostic record, SQLSTATE and text.
class EDBEngineError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
};

#endif  // KFX_DB_DB_ERRORS_H_
