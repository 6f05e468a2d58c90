#include "fake_database.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <utility>

struct FakeDatabase::State {
  enum class Fault {
    kNone,
    kFail,
    kLoseBefore,
    kLoseAfter,
    kEndAfter,
    kDieBefore,
    kDieAfter
  };
  struct Plan {
    Fault fault = Fault::kNone;
    Text diagnostic;
    int rows = 1;  // the rows the statement stores (a trigger may drop it)
    bool block = false;
    std::function<void()> action;
  };
  // A plan for the statement `at` names; `seen` counts the statements that
  // fit `at` since the plan was made.
  struct Aimed {
    At at;
    int seen = 0;
    Plan plan;
  };

  bool Open(const ConnectSettings& settings, Text* error);
  void Close();
  bool Run(std::string_view sql, Text* error, bool* connection_lost);
  bool Query(std::string_view sql, std::int64_t* count, Text* error,
             bool* connection_lost);
  // A new plan for the statement `at`.
  Plan& PlanFor(const At& at);
  // The plan for the next statement, of kind `kind` and text `sql`, after
  // any hold it asks for.
  Plan Next(std::unique_lock<std::mutex>* lock, At::Kind kind,
            std::string_view sql);

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Aimed> aimed;
  std::map<int, Plan> numbered;  // by statement number, for the simulation
  int refuse_opens = 0;
  Text refusal;
  std::optional<ServerIdentity> reported;
  bool count_only = false;
  bool holding = false;
  bool released = false;
  std::vector<Text> table;
  std::vector<Text> queries;
  FakeDatabase::Answer answer;
  std::vector<ConnectSettings> opens;
  size_t committed = 0;
  size_t committed_bytes = 0;
  int statements = 0;
  int connected_count = 0;
  std::int64_t last_rows = 1;
};

namespace {

class FakeConnection : public Connection {
 public:
  explicit FakeConnection(std::shared_ptr<FakeDatabase::State> state)
      : state_(std::move(state)) {}
  ~FakeConnection() override { Disconnect(); }

  bool Connect(const ConnectSettings& settings, Text* error) override {
    Disconnect();
    open_ = state_->Open(settings, error);
    return open_;
  }

  bool Execute(std::string_view sql, Text* error,
               bool* connection_lost) override {
    return state_->Run(sql, error, connection_lost);
  }

  void Disconnect() override {
    if (open_)
      state_->Close();
    open_ = false;
  }

  bool QueryCount(std::string_view sql, std::int64_t* count, Text* error,
                  bool* connection_lost) override {
    return state_->Query(sql, count, error, connection_lost);
  }

  Identified Identify(ServerIdentity* identity, Text* /*error*/) override {
    std::lock_guard lock(state_->mutex);
    if (!state_->reported)
      return Identified::kCannotTell;
    *identity = *state_->reported;
    return Identified::kKnown;
  }

  bool connected() const override { return open_; }

  std::int64_t rows_affected() const override {
    std::lock_guard lock(state_->mutex);
    return state_->last_rows;
  }

 private:
  std::shared_ptr<FakeDatabase::State> state_;
  bool open_ = false;
};

}  // namespace

FakeDatabase::FakeDatabase() : state_(std::make_shared<State>()) {}
FakeDatabase::~FakeDatabase() = default;

std::unique_ptr<Connection> FakeDatabase::NewConnection() {
  return std::make_unique<FakeConnection>(state_);
}

At At::Badge(std::string_view badge) {
  std::string literal = "'";
  for (const char c : badge) {
    literal.push_back(c);
    if (c == '\'')
      literal.push_back(c);  // doubled, as in the statement
  }
  literal.push_back('\'');
  return At(Kind::kInsert, 1, std::move(literal));
}

void FakeDatabase::FailStatement(const At& at, Text diagnostic) {
  std::lock_guard lock(state_->mutex);
  State::Plan& plan = state_->PlanFor(at);
  plan.fault = State::Fault::kFail;
  plan.diagnostic = std::move(diagnostic);
}

void FakeDatabase::LoseConnectionAt(const At& at, bool committed) {
  std::lock_guard lock(state_->mutex);
  State::Plan& plan = state_->PlanFor(at);
  plan.fault = committed ? State::Fault::kLoseAfter : State::Fault::kLoseBefore;
  plan.diagnostic = "SQLSTATE 08S01: connection lost";
}

void FakeDatabase::EndSessionAfter(const At& at) {
  std::lock_guard lock(state_->mutex);
  state_->PlanFor(at).fault = State::Fault::kEndAfter;
}

void FakeDatabase::Report(std::optional<ServerIdentity> identity) {
  std::lock_guard lock(state_->mutex);
  state_->reported = std::move(identity);
}

void FakeDatabase::DieAt(const At& at, bool committed) {
  std::lock_guard lock(state_->mutex);
  state_->PlanFor(at).fault =
      committed ? State::Fault::kDieAfter : State::Fault::kDieBefore;
}

void FakeDatabase::ActAt(const At& at, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->PlanFor(at).action = std::move(action);
}

void FakeDatabase::StoreRowsAt(const At& at, int rows) {
  std::lock_guard lock(state_->mutex);
  state_->PlanFor(at).rows = rows;
}

void FakeDatabase::BlockAt(const At& at) {
  std::lock_guard lock(state_->mutex);
  state_->PlanFor(at).block = true;
}

void FakeDatabase::ClearFaults() {
  std::lock_guard lock(state_->mutex);
  state_->aimed.clear();
  state_->numbered.clear();
  state_->refuse_opens = 0;
}

void FakeDatabase::RefuseOpens(int count, Text diagnostic) {
  std::lock_guard lock(state_->mutex);
  state_->refuse_opens = count;
  state_->refusal = std::move(diagnostic);
}

void FakeDatabase::AnswerQueries(Answer answer) {
  std::lock_guard lock(state_->mutex);
  state_->answer = std::move(answer);
}

std::vector<Text> FakeDatabase::Queries() const {
  std::lock_guard lock(state_->mutex);
  return state_->queries;
}

void FakeDatabase::Release() {
  std::unique_lock lock(state_->mutex);
  state_->changed.wait(lock, [this] { return state_->holding; });
  state_->released = true;
  state_->changed.notify_all();
}

void FakeDatabase::FailStatement(int k, Text diagnostic) {
  std::lock_guard lock(state_->mutex);
  state_->numbered[k].fault = State::Fault::kFail;
  state_->numbered[k].diagnostic = std::move(diagnostic);
}

void FakeDatabase::LoseConnectionAt(int k, bool committed) {
  std::lock_guard lock(state_->mutex);
  state_->numbered[k].fault =
      committed ? State::Fault::kLoseAfter : State::Fault::kLoseBefore;
  state_->numbered[k].diagnostic = "SQLSTATE 08S01: connection lost";
}

void FakeDatabase::DieAt(int k, bool committed) {
  std::lock_guard lock(state_->mutex);
  state_->numbered[k].fault =
      committed ? State::Fault::kDieAfter : State::Fault::kDieBefore;
}

void FakeDatabase::ActAt(int k, std::function<void()> action) {
  std::lock_guard lock(state_->mutex);
  state_->numbered[k].action = std::move(action);
}

void FakeDatabase::CountOnly() {
  std::lock_guard lock(state_->mutex);
  state_->count_only = true;
}

std::vector<Text> FakeDatabase::Table() const {
  std::lock_guard lock(state_->mutex);
  return state_->table;
}

std::vector<ConnectSettings> FakeDatabase::Opens() const {
  std::lock_guard lock(state_->mutex);
  return state_->opens;
}

size_t FakeDatabase::committed() const {
  std::lock_guard lock(state_->mutex);
  return state_->committed;
}

size_t FakeDatabase::committed_bytes() const {
  std::lock_guard lock(state_->mutex);
  return state_->committed_bytes;
}

int FakeDatabase::statements() const {
  std::lock_guard lock(state_->mutex);
  return state_->statements;
}

int FakeDatabase::connected_count() const {
  std::lock_guard lock(state_->mutex);
  return state_->connected_count;
}

bool FakeDatabase::State::Open(const ConnectSettings& settings, Text* error) {
  std::lock_guard lock(mutex);
  opens.push_back(settings);
  if (refuse_opens > 0) {
    --refuse_opens;
    *error = refusal;
    return false;
  }
  ++connected_count;
  return true;
}

void FakeDatabase::State::Close() {
  std::lock_guard lock(mutex);
  --connected_count;
}

FakeDatabase::State::Plan& FakeDatabase::State::PlanFor(const At& at) {
  return aimed.emplace_back(Aimed{at, 0, Plan()}).plan;
}

FakeDatabase::State::Plan FakeDatabase::State::Next(
    std::unique_lock<std::mutex>* lock, At::Kind kind, std::string_view sql) {
  const int k = ++statements;
  Plan plan;
  if (auto it = numbered.find(k); it != numbered.end())
    plan = it->second;
  // Every plan aimed at this statement: a hold and a death may be planned
  // apart for the same one.
  for (Aimed& each : aimed) {
    if (each.at.kind_ != kind ||
        sql.find(each.at.literal_) == std::string_view::npos ||
        ++each.seen != each.at.n_)
      continue;
    if (each.plan.fault != Fault::kNone) {
      plan.fault = each.plan.fault;
      plan.diagnostic = each.plan.diagnostic;
    }
    plan.block = plan.block || each.plan.block;
    if (each.plan.rows != 1)
      plan.rows = each.plan.rows;
    if (each.plan.action)
      plan.action = each.plan.action;
  }
  if (plan.action) {
    lock->unlock();
    plan.action();
    lock->lock();
  }
  if (plan.block) {
    holding = true;
    changed.notify_all();
    changed.wait(*lock, [this] { return released; });
    holding = false;
    released = false;
  }
  if (plan.fault == Fault::kDieBefore)
    throw SimulatedDeath{};
  return plan;
}

bool FakeDatabase::State::Run(std::string_view sql, Text* error,
                              bool* connection_lost) {
  std::unique_lock lock(mutex);
  *connection_lost = false;
  const Plan plan = Next(&lock, At::Kind::kInsert, sql);
  if (plan.fault == Fault::kFail || plan.fault == Fault::kLoseBefore) {
    *error = plan.diagnostic;
    *connection_lost = plan.fault == Fault::kLoseBefore;
    return false;
  }
  ++committed;
  committed_bytes += sql.size();
  last_rows = plan.rows;
  for (int row = 0; row < plan.rows && !count_only; ++row)
    table.emplace_back(sql);
  if (plan.fault == Fault::kDieAfter)
    throw SimulatedDeath{};
  if (plan.fault == Fault::kLoseAfter) {
    *error = plan.diagnostic;
    *connection_lost = true;
    return false;
  }
  // Committed and answered; the session ends with it.
  *connection_lost = plan.fault == Fault::kEndAfter;
  return true;
}

bool FakeDatabase::State::Query(std::string_view sql, std::int64_t* count,
                                Text* error, bool* connection_lost) {
  std::unique_lock lock(mutex);
  *connection_lost = false;
  queries.emplace_back(sql);
  const Plan plan = Next(&lock, At::Kind::kLookup, sql);
  if (plan.fault == Fault::kFail || plan.fault == Fault::kLoseBefore ||
      plan.fault == Fault::kLoseAfter) {
    *error = plan.diagnostic;
    *connection_lost = plan.fault != Fault::kFail;
    return false;
  }
  if (plan.fault == Fault::kDieAfter)
    throw SimulatedDeath{};
  const std::optional<std::int64_t> answer_given =
      answer ? answer(sql, table) : std::nullopt;
  if (!answer_given) {
    *error = "SQLSTATE 42501: permission denied for table vrk402zpk";
    return false;
  }
  *count = *answer_given;
  return true;
}
