#ifndef KFX_TESTS_SUPPORT_FAKE_DATABASE_H_
#define KFX_TESTS_SUPPORT_FAKE_DATABASE_H_

// A database that lives in the test process. Its connections record every
// open and every statement, and can be told to refuse opens, fail a
// statement, lose the connection at a statement, or hold a statement until
// the test lets it go: the faults a real server shows only by chance. A test
// names the statement by what it is (At): the 3rd INSERT, the 1st look-up,
// the booking of badge 4703; an extra query elsewhere moves none of them.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/connection.h"
#include "text.h"

// Where a fault strikes: a statement named by what it is. Counted from the
// moment the fault is planned, over all connections, so a fault planned
// before a run names that run's statements whatever earlier runs sent.
class At {
 public:
  // The n-th INSERT (a booking sent).
  static At Insert(int n) { return At(Kind::kInsert, n, {}); }
  // The n-th look-up (the count query of a booking that was in flight).
  static At Lookup(int n) { return At(Kind::kLookup, n, {}); }
  // The next INSERT of the booking with badge `badge` (the record's first 13
  // bytes, trimmed): the one whose text holds `badge` as a quoted literal,
  // so `badge` must be one no other field of the statement spells.
  static At Badge(std::string_view badge);

 private:
  friend class FakeDatabase;
  enum class Kind { kInsert, kLookup };
  At(Kind kind, int n, std::string literal)
      : kind_(kind), n_(n), literal_(std::move(literal)) {}

  Kind kind_;
  int n_;
  std::string literal_;  // 'badge', quoted as the statement quotes it
};

// Thrown by a connection of a database told to die: it stands for the end of
// the process at that point, so nothing after it runs but the unwinding.
struct SimulatedDeath {};

class FakeDatabase {
 public:
  FakeDatabase();
  ~FakeDatabase();

  // A new connection to this database, which must outlive it.
  std::unique_ptr<Connection> NewConnection();

  // --- What to do.

  // The next `count` opens fail with `diagnostic`.
  void RefuseOpens(int count,
                   Text diagnostic = "SQLSTATE 08001: connection refused");
  // The statement `at` fails with `diagnostic`; nothing is committed.
  void FailStatement(const At& at, Text diagnostic);
  // The connection is lost at the statement `at`, which fails; when
  // `committed`, it reached the table all the same (the server committed it
  // and then the answer was lost).
  void LoseConnectionAt(const At& at, bool committed);
  // The statement `at` is committed and answered, with word that the server
  // ends the session (PostgreSQL's 57P01 on a committed row): the next
  // statement needs a new connection.
  void EndSessionAfter(const At& at);
  // The statement `at` is committed and answered, and stores `rows` rows:
  // none (a trigger that drops it), or more than one.
  void StoreRowsAt(const At& at, int rows);
  // The process dies at the statement `at`: before it reaches the database,
  // or once it is committed and before the answer comes back.
  void DieAt(const At& at, bool committed);
  // Runs `action` when the statement `at` arrives, before anything else
  // happens to it (on the thread that sends it).
  void ActAt(const At& at, std::function<void()> action);
  // The statement `at` waits, before anything is committed, until Release().
  void BlockAt(const At& at);
  // Lets the held statement go on; waits first until one is held.
  void Release();
  // Every planned fault, action and refusal that has not struck goes.
  void ClearFaults();

  // The same faults at statement `k`, counted from 1 over everything this
  // database was sent, look-ups included. Kept for the simulation, whose
  // schedules draw random statement positions; a test names its statement
  // with At.
  void FailStatement(int k, Text diagnostic);
  void LoseConnectionAt(int k, bool committed);
  void DieAt(int k, bool committed);
  void ActAt(int k, std::function<void()> action);

  // How queries (QueryCount) are answered: from the query and the
  // committed statements; nothing fails the query as refused. Without an
  // answer every query is refused.
  using Answer = std::function<std::optional<std::int64_t>(
      std::string_view query, const std::vector<Text>& table)>;
  void AnswerQueries(Answer answer);

  // Who a connection says it reached (Connection::Identify) from its next
  // open on; nothing: it cannot tell, as before this is called.
  void Report(std::optional<ServerIdentity> identity);

  // Only counts statements and their bytes: no copy of each is kept.
  void CountOnly();

  // --- What happened.

  // The committed statements, in order (none under CountOnly).
  std::vector<Text> Table() const;
  // The settings of every open attempt, refused ones included.
  std::vector<ConnectSettings> Opens() const;
  size_t committed() const;
  size_t committed_bytes() const;
  // The queries asked, in order.
  std::vector<Text> Queries() const;
  // Statements that reached the database, failed ones and queries included.
  int statements() const;
  // Connections open now.
  int connected_count() const;

  struct State;  // shared with the connections; of no use outside

 private:
  // Shared with the connections, which may outlive this object: the run
  // keeps its module, and with it the connection, until the next run.
  std::shared_ptr<State> state_;
};

#endif  // KFX_TESTS_SUPPORT_FAKE_DATABASE_H_
