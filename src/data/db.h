// The database: a pool of connections to one SQLite file or one MariaDB /
// MySQL database, the statements it runs (each prepared once per text on
// each connection and logged with its duration) and transactions. The
// program opens its library's with OpenDatabase at start-up and lends it
// to the services. Any thread: each statement runs on a connection of its
// own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error_codes.h"
#include "base/log.h"
#include "base/status.h"
#include "data/dsn.h"
#include "data/value.h"

namespace quillet {

class Conn;
class Db;
class Driver;
class Tx;
struct AppContext;

/// The error of a statement that failed for want of room on the
/// database's drive, whichever the database; the pages show it through
/// their message tables. The database's own text goes to the log with the
/// statement. What the statement was to change is not changed.
inline constexpr const char* kDatabaseFull = "databaseFull";
static_assert(IsErrorCode(kDatabaseFull));

/// Whether `s` is the kDatabaseFull error.
bool IsDatabaseFull(const Status& s);

/// The rows a query returned.
struct Rows {
  std::vector<std::string> columns;
  std::vector<std::vector<Value>> rows;
};

/// One step of a transaction, run on the transaction's handle.
using TxStep = std::function<Status(Tx&)>;

/// Something that runs statements: the pool, or one transaction.
class Session {
 public:
  virtual ~Session() = default;

  /// Runs `sql` with `values` bound to its "?" places; the rows it returns
  /// go to `out` when given. Answers the rows affected or returned, or -1
  /// when the database does not report them.
  virtual Result<int64_t> Run(const std::string& sql, std::span<const Value> values, Rows* out) = 0;
  virtual Db& db() = 0;
  /// Runs the steps in one transaction, the first failure stopping them
  /// and answered: the pool opens a transaction for them (see Db::Trans); a
  /// transaction runs them inside itself, so work that needs one joins the
  /// transaction it is called in.
  virtual Status Trans(std::span<const TxStep> steps) = 0;
  Status Trans(const TxStep& step) { return Trans(std::span(&step, 1)); }

  Result<int64_t> Exec(const std::string& sql, std::span<const Value> values = {}) {
    return Run(sql, values, nullptr);
  }
  Result<Rows> Query(const std::string& sql, std::span<const Value> values = {});
};

/// The handle a transaction's steps run their statements on.
class Tx final : public Session {
 public:
  Tx(Db& db, Conn& conn) : db_(&db), conn_(&conn) {}
  Result<int64_t> Run(const std::string& sql, std::span<const Value> values, Rows* out) override;
  Db& db() override { return *db_; }
  /// Runs the steps on this transaction; the caller of the step that
  /// passes their failure on decides whether it rolls back.
  Status Trans(std::span<const TxStep> steps) override;
  using Session::Trans;

 private:
  Db* db_;
  Conn* conn_;
};

/// Pool limits; zero or less means none (for max_idle: keep no idle
/// connection, so each statement opens a fresh one).
struct PoolSettings {
  int64_t max_idle = 2;
  int64_t max_open = 0;
  std::chrono::nanoseconds max_lifetime{0};
};

/// The level of the statement log for the program's log level: debug and
/// info give info, warn gives warn, error gives error.
LogLevel StatementLogLevel(LogLevel program_level);

/// Reports one statement: "SQL executed" with trace.duration ("%.3fms"),
/// trace.sql, trace.rows (when known) and trace.error. Failures at error
/// level; otherwise statements slower than 0.1 ms at warn; the rest at info
/// when `statement_level` is info, else not at all.
void LogStatement(LogLevel statement_level, std::chrono::nanoseconds elapsed, std::string_view sql,
                  int64_t rows, const Status& error);

class Db final : public Session {
 public:
  /// Opens the database at `address`. SQLite: the file is created when
  /// missing (and its folder). MySQL: the database is created first when
  /// missing, over an administrative connection to information_schema.
  static Result<std::unique_ptr<Db>> Open(const DbAddress& address, LogLevel statement_level);
  ~Db() override;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  /// Applies the limits in the order idle, open, lifetime; an idle limit
  /// above a positive open limit is lowered to it.
  void SetPool(const PoolSettings& settings);

  Result<int64_t> Run(const std::string& sql, std::span<const Value> values, Rows* out) override;
  Db& db() override { return *this; }

  /// Runs the steps in one transaction on one connection: the first step
  /// that fails stops the run, the transaction is rolled back and its error
  /// answered; otherwise it is committed. On SQLite the write lock is taken
  /// at the start. Steps run their statements on the Tx they are given.
  Status Trans(std::span<const TxStep> steps) override;
  using Session::Trans;

  Driver& driver() { return *driver_; }
  const DbAddress& address() const { return address_; }
  LogLevel statement_level() const { return statement_level_; }

  struct Stats {
    int64_t open = 0;  // connections open, idle or in use
    int64_t idle = 0;
    int64_t opened = 0;  // connections ever opened
  };
  Stats stats() const;

  /// Runs on `conn` and logs the statement; a full drive answers
  /// kDatabaseFull.
  Result<int64_t> RunOn(Conn& conn, const std::string& sql, std::span<const Value> values,
                        Rows* out);

 private:
  Db(DbAddress address, std::unique_ptr<Driver> driver, LogLevel statement_level);

  Result<std::unique_ptr<Conn>> Acquire();
  void Release(std::unique_ptr<Conn> conn);

  const DbAddress address_;
  const std::unique_ptr<Driver> driver_;
  const LogLevel statement_level_;

  mutable std::mutex mu_;
  std::condition_variable freed_;
  PoolSettings settings_;                    // guarded by mu_
  std::vector<std::unique_ptr<Conn>> idle_;  // guarded by mu_; the newest last
  int64_t open_ = 0;                         // guarded by mu_
  int64_t opened_ = 0;                       // guarded by mu_
};

/// The share of an SQLite database file's pages that are free (0 to 1); 0
/// when it cannot be read.
double SqliteFreeShare(Session& s);

/// The program's database: opened from the `dsn` of the configuration
/// (relative to the program's folder and named after it by default),
/// prepared (for SQLite: write-ahead log, then VACUUM when over a fifth of
/// the file is free pages, whose failure is only logged) and given the pool settings
/// `dsn.maxIdleConns`, `dsn.maxOpenConns` and `dsn.maxLifetime`.
Result<std::unique_ptr<Db>> OpenDatabase(const AppContext& app);

}  // namespace quillet
