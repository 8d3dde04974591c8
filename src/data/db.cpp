/*
 * Opens the program's database, pools its connections, and runs statements, logging and timing
 * each one. Db::Run borrows a pooled connection through Acquire, runs the statement through RunOn,
 * then hands the connection back through Release. Db::Trans holds one connection from BEGIN to
 * COMMIT or ROLLBACK and gives the steps a Tx bound to it. A nested Trans on that Tx runs its
 * steps inline. The pool's settings, idle list and counters are shared under mu_, and freed_ wakes
 * callers waiting for a free slot.
 */
#include "data/db.h"

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "base/files.h"
#include "base/log.h"
#include "base/startup.h"
#include "base/text.h"
#include "data/db_driver.h"
#include "data/record.h"

namespace quillet {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Nanoseconds as milliseconds with three decimals: 1,234,567 ns gives "1.235ms".
std::string DurationText(std::chrono::nanoseconds d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3fms", static_cast<double>(d.count()) / 1e6);
  return buf;
}

// The column default literal: 0 for integers and an empty string literal for every other type.
std::string ZeroOf(FieldType type) {
  return type == FieldType::kInt ? "0" : "''";
}

}  // namespace

// Compares the message only, so it matches the errors that RunOn builds from kDatabaseFull.
bool IsDatabaseFull(const Status& s) {
  return !s.ok() && s.message() == kDatabaseFull;
}

// Gives `out` to Run so the rows are collected; the affected count is dropped.
Result<Rows> Session::Query(const std::string& sql, std::span<const Value> values) {
  Rows rows;
  auto r = Run(sql, values, &rows);
  if (!r.ok()) return r.status();
  return rows;
}

// Uses the transaction's own connection with no acquire or release, so every step shares its
// BEGIN.
Result<int64_t> Tx::Run(const std::string& sql, std::span<const Value> values, Rows* out) {
  return db_->RunOn(*conn_, sql, values, out);
}

// Issues no BEGIN, COMMIT or ROLLBACK; the first failure goes back to the outer Trans, which rolls
// back.
Status Tx::Trans(std::span<const TxStep> steps) {
  for (const TxStep& step : steps) {
    if (Status st = step(*this); !st.ok()) return st;
  }
  return Status();
}

LogLevel StatementLogLevel(LogLevel program_level) {
  return program_level <= LogLevel::kInfo ? LogLevel::kInfo : program_level;
}

// A failure logs at error, and anything over 100 µs logs at warn; a quick success logs at info
// only when the statement level is info. For example, a 50 µs success at statement level warn
// returns here without logging.
void LogStatement(LogLevel statement_level, std::chrono::nanoseconds elapsed, std::string_view sql,
                  int64_t rows, const Status& error) {
  LogLevel level = LogLevel::kInfo;
  if (!error.ok()) {
    level = LogLevel::kError;
  } else if (elapsed > std::chrono::microseconds(100)) {
    level = LogLevel::kWarn;
  } else if (statement_level != LogLevel::kInfo) {
    return;
  }
  Logger& logger = CurrentLogger();
  // Checked before the attributes are built, so a disabled level costs no formatting.
  if (!logger.Enabled(level)) return;
  std::vector<LogAttr> attrs = {{"trace.duration", DurationText(elapsed)}, {"trace.sql", sql}};
  // -1 stands for unknown, as RunOn passes on failure, and leaves trace.rows out.
  if (rows >= 0) attrs.emplace_back("trace.rows", rows);
  if (!error.ok()) attrs.emplace_back("trace.error", error.message());
  logger.Log(level, "SQL executed", attrs, std::source_location::current());
}

// Doubles any backtick inside the name: a`b becomes `a``b`.
std::string Quote(std::string_view name) {
  std::string out = "`";
  for (const char c : name) {
    if (c == '`') out += '`';
    out += c;
  }
  out += '`';
  return out;
}

std::string IndexName(std::string_view table, std::string_view column) {
  return "idx_" + std::string(table) + "_" + std::string(column);
}

// Skips leading spaces, newlines and tabs, then upper-cases seven characters, the length of
// REPLACE. Text that starts with a comment or a parenthesis reads as not changing rows.
bool ChangesRows(std::string_view sql) {
  size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t'))
    ++i;
  const std::string word = ToUpper(sql.substr(i, 7));
  return word.starts_with("INSERT") || word.starts_with("UPDATE") || word.starts_with("DELETE") ||
         word.starts_with("REPLACE");
}

// Every column is NOT NULL, and each non-primary column defaults to its type's zero so that
// inserts leaving it out still succeed.
std::string Driver::ColumnDef(const ColumnSpec& c) const {
  std::string def = Quote(c.name) + " " + ColumnType(c.type) + " NOT NULL";
  if (!c.primary) def += " DEFAULT " + ZeroOf(c.type);
  return def;
}

// The extra definitions follow the columns and the PRIMARY KEY clause comes last. Without a
// primary column, the trailing ", " is trimmed instead.
std::string Driver::CreateTableSql(const TableSpec& table,
                                   std::span<const std::string> extra) const {
  std::string sql = "CREATE TABLE " + Quote(table.name) + " (";
  std::string key;
  for (const ColumnSpec& c : table.columns) {
    sql += ColumnDef(c) + ", ";
    if (c.primary) key = c.name;
  }
  for (const std::string& def : extra)
    sql += def + ", ";
  if (key.empty()) {
    sql.resize(sql.size() - 2);
  } else {
    sql += "PRIMARY KEY (" + Quote(key) + ")";
  }
  return sql + ")";
}

Db::Db(DbAddress address, std::unique_ptr<Driver> driver, LogLevel statement_level)
    : address_(std::move(address)), driver_(std::move(driver)), statement_level_(statement_level) {}

// Closes only idle connections; connections in use are not held here.
Db::~Db() {
  std::lock_guard lock(mu_);
  idle_.clear();
}

Result<std::unique_ptr<Db>> Db::Open(const DbAddress& address, LogLevel statement_level) {
  std::unique_ptr<Driver> driver;
  if (address.kind == DbAddress::Kind::kSqlite) {
    const std::string folder = DirName(address.sqlite_file);
    if (Status s = MakeDir(folder); !s.ok()) return s;
    driver = NewSqliteDriver(address.sqlite_file);
  } else {
    // The administrative Db lives only in this branch and its connections close when it leaves
    // scope.
    DbAddress admin = address;
    admin.database = "information_schema";
    std::unique_ptr<Db> admin_db(new Db(admin, NewMysqlDriver(admin), statement_level));
    auto created = admin_db->Exec("CREATE DATABASE IF NOT EXISTS " + Quote(address.database) +
                                  " DEFAULT CHARACTER SET utf8mb4 DEFAULT COLLATE "
                                  "utf8mb4_general_ci;");
    if (!created.ok()) return created.status();
    driver = NewMysqlDriver(address);
  }
  std::unique_ptr<Db> db(new Db(address, std::move(driver), statement_level));
  // The pool opens only when a first connection does.
  auto conn = db->Acquire();
  // A connection that cannot be made fails Open here rather than at the first statement.
  if (!conn.ok()) return conn.status();
  db->Release(std::move(conn).value());
  return db;
}

// Idle connections over the new limit leave from the front, which holds the oldest. They close
// when `closing` is destroyed after the lock is released. notify_all wakes waiters in case
// max_open rose. Example: max_idle 5 and max_open 3 keep 3 idle.
void Db::SetPool(const PoolSettings& settings) {
  std::vector<std::unique_ptr<Conn>> closing;
  {
    std::lock_guard lock(mu_);
    settings_ = settings;
    if (settings_.max_open > 0 && settings_.max_idle > settings_.max_open) {
      settings_.max_idle = settings_.max_open;
    }
    const size_t keep = settings_.max_idle > 0 ? static_cast<size_t>(settings_.max_idle) : 0;
    while (idle_.size() > keep) {
      closing.push_back(std::move(idle_.front()));
      idle_.erase(idle_.begin());
      --open_;
    }
  }
  freed_.notify_all();
}

Db::Stats Db::stats() const {
  std::lock_guard lock(mu_);
  return Stats{open_, static_cast<int64_t>(idle_.size()), opened_};
}

// Reuses the newest idle connection, closing any past max_lifetime with the lock released. When
// none is idle and a positive max_open is reached, it waits for a Release. Otherwise it counts the
// slot before connecting outside the lock, so concurrent callers see it taken.
Result<std::unique_ptr<Conn>> Db::Acquire() {
  std::unique_lock lock(mu_);
  for (;;) {
    while (!idle_.empty()) {
      std::unique_ptr<Conn> conn = std::move(idle_.back());
      idle_.pop_back();
      const auto life = settings_.max_lifetime;
      if (life > std::chrono::nanoseconds::zero() && SteadyClock::now() - conn->opened() >= life) {
        --open_;
        lock.unlock();
        conn.reset();
        lock.lock();
        continue;
      }
      return conn;
    }
    if (settings_.max_open <= 0 || open_ < settings_.max_open) break;
    freed_.wait(lock);
  }
  ++open_;
  ++opened_;
  lock.unlock();
  auto conn = driver_->Connect();
  // A failed connect gives its slot back and wakes one waiter.
  if (!conn.ok()) {
    lock.lock();
    --open_;
    lock.unlock();
    freed_.notify_one();
  }
  return conn;
}

// Keeps the connection only if it is not broken, not past its lifetime, and the idle list is under
// max_idle. Otherwise it gives up the slot and closes the connection after the lock at reset.
// Either way one waiter is woken.
void Db::Release(std::unique_ptr<Conn> conn) {
  {
    std::lock_guard lock(mu_);
    const auto life = settings_.max_lifetime;
    const bool expired =
        life > std::chrono::nanoseconds::zero() && SteadyClock::now() - conn->opened() >= life;
    const int64_t keep = settings_.max_idle > 0 ? settings_.max_idle : 0;
    if (!conn->broken() && !expired && static_cast<int64_t>(idle_.size()) < keep) {
      idle_.push_back(std::move(conn));
    } else {
      --open_;
    }
  }
  freed_.notify_one();
  conn.reset();  // closes outside the lock, when not kept
}

Result<int64_t> Db::RunOn(Conn& conn, const std::string& sql, std::span<const Value> values,
                          Rows* out) {
  const auto start = SteadyClock::now();
  auto r = conn.Run(sql, values, out);
  const auto elapsed = SteadyClock::now() - start;
  LogStatement(statement_level_, elapsed, sql, r.ok() ? *r : -1, r.status());
  // Only ENOSPC is rewritten; the driver's text for it reaches only the log above.
  if (!r.ok() && r.status().error_number() == ENOSPC) return Status::Error(kDatabaseFull);
  return r;
}

Result<int64_t> Db::Run(const std::string& sql, std::span<const Value> values, Rows* out) {
  auto conn = Acquire();
  if (!conn.ok()) {
    // A failed acquire is still logged, with zero duration and unknown rows.
    LogStatement(statement_level_, {}, sql, -1, conn.status());
    return conn.status();
  }
  auto r = RunOn(**conn, sql, values, out);
  Release(std::move(conn).value());
  return r;
}

Status Db::Trans(std::span<const TxStep> steps) {
  auto acquired = Acquire();
  if (!acquired.ok()) return acquired.status();
  std::unique_ptr<Conn> conn = std::move(acquired).value();

  // The begin statement comes from the driver, which on SQLite takes the write lock.
  auto begun = RunOn(*conn, driver_->BeginSql(), {}, nullptr);
  if (!begun.ok()) {
    Release(std::move(conn));
    return begun.status();
  }
  Tx tx(*this, *conn);
  Status failed;
  for (const TxStep& step : steps) {
    failed = step(tx);
    if (!failed.ok()) break;
  }
  if (failed.ok()) {
    auto committed = RunOn(*conn, "COMMIT", {}, nullptr);
    if (committed.ok()) {
      Release(std::move(conn));
      return Status();
    }
    // A failed COMMIT becomes the error and falls through to ROLLBACK.
    failed = committed.status();
  }
  (void)RunOn(*conn, "ROLLBACK", {}, nullptr);  // its own failure is logged; the first error counts
  Release(std::move(conn));
  return failed;
}

namespace {

// The share of free pages above which a start compacts the file.
constexpr double kCompactShare = 0.2;

}  // namespace

double SqliteFreeShare(Session& s) {
  const auto number = [&s](const char* pragma) -> int64_t {
    auto rows = s.Query(pragma);
    if (!rows.ok() || rows->rows.empty() || rows->rows[0].empty()) return 0;
    int64_t n = 0;
    return detail::ReadInt(rows->rows[0][0], n).ok() ? n : 0;
  };
  const int64_t pages = number("PRAGMA page_count");
  if (pages <= 0) return 0;
  return static_cast<double>(number("PRAGMA freelist_count")) / static_cast<double>(pages);
}

Result<std::unique_ptr<Db>> OpenDatabase(const AppContext& app) {
  auto address = ParseDsn(app.conf.String("dsn"), app.data_dir, app.name);
  if (!address.ok()) return address.status();
  auto opened = Db::Open(*address, StatementLogLevel(FileLogLevel(app.conf)));
  if (!opened.ok()) return opened.status();
  if (address->kind == DbAddress::Kind::kSqlite) {
    // Unlike VACUUM below, a failure to switch to WAL fails the open.
    if (auto r = (*opened)->Exec("PRAGMA journal_mode=WAL"); !r.ok()) return r.status();
    // Compacting rewrites the whole file (seconds, and twice the disk, for
    // a large library), so only when a fifth of it is free pages. It is a
    // saving, not a need: a full disk or a reader holding the file must not
    // keep the library from opening.
    if (SqliteFreeShare(**opened) > kCompactShare) {
      if (auto r = (*opened)->Exec("VACUUM"); !r.ok()) {
        LogWarn("database not compacted", {{"error", r.message()}});
      }
    }
  }
  (*opened)->SetPool(PoolSettings{app.conf.Int("dsn.maxIdleConns"),
                                  app.conf.Int("dsn.maxOpenConns"),
                                  app.conf.Duration("dsn.maxLifetime")});
  return opened;
}

}  // namespace quillet
