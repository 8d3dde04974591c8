// The SQLite database: one file in write-ahead-log mode; connections wait up
// to kBusyTimeoutMs for another writer instead of failing.
#include <sqlite3.h>

#include <cerrno>
#include <unordered_map>

#include "base/text.h"
#include "data/db_driver.h"

namespace quillet {

namespace {

constexpr int kBusyTimeoutMs = 30000;
// Statements kept per connection; past this the kept ones are dropped and
// prepared again as they come.
constexpr size_t kMaxStatements = 256;

// The error of the last call on `db`. A full drive, which SQLite reports
// as SQLITE_FULL or, when a write or a growth of the log or its index
// fails, as an I/O error whose system error says so, carries ENOSPC.
Status ErrorOf(sqlite3* db) {
  const int primary = sqlite3_extended_errcode(db) & 0xff;
  const int system = sqlite3_system_errno(db);
  if (primary == SQLITE_FULL ||
      (primary == SQLITE_IOERR && (system == ENOSPC || system == EDQUOT))) {
    return Status::SystemError(sqlite3_errmsg(db), ENOSPC);
  }
  return Status::Error(sqlite3_errmsg(db));
}

class SqliteConn final : public Conn {
 public:
  explicit SqliteConn(sqlite3* db) : db_(db) {}
  ~SqliteConn() override {
    for (auto& [sql, stmt] : stmts_)
      sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }

  Result<int64_t> Run(const std::string& sql, std::span<const Value> values, Rows* out) override {
    auto prepared = Prepare(sql);
    if (!prepared.ok()) return prepared.status();
    sqlite3_stmt* stmt = *prepared;
    // Reset whatever happens, so the statement can be used again.
    struct Reset {
      sqlite3_stmt* s;
      ~Reset() {
        sqlite3_reset(s);
        sqlite3_clear_bindings(s);
      }
    } reset{stmt};

    const int places = sqlite3_bind_parameter_count(stmt);
    if (static_cast<size_t>(places) != values.size()) {
      return Result<int64_t>::Error("statement has " + std::to_string(places) + " places for " +
                                    std::to_string(values.size()) + " values");
    }
    for (int i = 0; i < places; ++i) {
      if (int rc = Bind(stmt, i + 1, values[static_cast<size_t>(i)]); rc != SQLITE_OK) {
        return ErrorOf(db_);
      }
    }

    // Columns are read after the first step: a changed schema makes SQLite
    // prepare the statement again there, "*" included.
    int ncols = 0;
    int64_t returned = 0;
    for (bool first = true;; first = false) {
      const int rc = sqlite3_step(stmt);
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) return ErrorOf(db_);
      if (first) {
        ncols = sqlite3_column_count(stmt);
        if (out != nullptr) {
          out->columns.clear();
          out->rows.clear();
          for (int c = 0; c < ncols; ++c)
            out->columns.emplace_back(sqlite3_column_name(stmt, c));
        }
      }
      if (rc == SQLITE_DONE) break;
      ++returned;
      if (out == nullptr) continue;
      std::vector<Value>& row = out->rows.emplace_back();
      row.reserve(static_cast<size_t>(ncols));
      for (int c = 0; c < ncols; ++c)
        row.push_back(Column(stmt, c));
    }
    if (ncols > 0) return returned;
    if (ChangesRows(sql)) return static_cast<int64_t>(sqlite3_changes64(db_));
    return -1;
  }

 private:
  Result<sqlite3_stmt*> Prepare(const std::string& sql) {
    if (const auto it = stmts_.find(sql); it != stmts_.end()) return it->second;
    if (stmts_.size() >= kMaxStatements) {
      for (auto& [text, stmt] : stmts_)
        sqlite3_finalize(stmt);
      stmts_.clear();
    }
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), static_cast<int>(sql.size()),
                           SQLITE_PREPARE_PERSISTENT, &stmt, &tail) != SQLITE_OK) {
      return ErrorOf(db_);
    }
    if (stmt == nullptr) return Result<sqlite3_stmt*>::Error("empty statement");
    stmts_.emplace(sql, stmt);
    return stmt;
  }

  static int Bind(sqlite3_stmt* stmt, int i, const Value& v) {
    if (const int64_t* n = v.int_if()) return sqlite3_bind_int64(stmt, i, *n);
    if (const double* d = v.double_if()) return sqlite3_bind_double(stmt, i, *d);
    if (const std::string* t = v.text_if()) {
      return sqlite3_bind_text64(stmt, i, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    return sqlite3_bind_null(stmt, i);
  }

  static Value Column(sqlite3_stmt* stmt, int c) {
    switch (sqlite3_column_type(stmt, c)) {
      case SQLITE_INTEGER:
        return static_cast<int64_t>(sqlite3_column_int64(stmt, c));
      case SQLITE_FLOAT:
        return sqlite3_column_double(stmt, c);
      case SQLITE_NULL:
        return Value();
      default: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_blob(stmt, c));
        const int n = sqlite3_column_bytes(stmt, c);
        return std::string(p == nullptr ? "" : p, static_cast<size_t>(n));
      }
    }
  }

  sqlite3* db_;
  std::unordered_map<std::string, sqlite3_stmt*> stmts_;
};

class SqliteDriver final : public Driver {
 public:
  explicit SqliteDriver(std::string file) : file_(std::move(file)) {}

  std::string_view name() const override { return "sqlite"; }

  Result<std::unique_ptr<Conn>> Connect() override {
    sqlite3* db = nullptr;
    const int rc =
        sqlite3_open_v2(file_.c_str(), &db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
      std::string error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
      sqlite3_close_v2(db);
      return Result<std::unique_ptr<Conn>>::Error(error + ": " + file_);
    }
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    // In write-ahead-log mode this keeps the file sound on a crash and
    // syncs at checkpoints rather than at every commit.
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Pages read straight from the system's file cache: a connection starts
    // with no page cache of its own (without idle connections each
    // statement has a fresh one), and reading every page by a call of its
    // own would cost more than the statement.
    sqlite3_exec(db, "PRAGMA mmap_size=1073741824", nullptr, nullptr, nullptr);
    return std::unique_ptr<Conn>(std::make_unique<SqliteConn>(db));
  }

  std::string ColumnType(FieldType type) const override {
    return type == FieldType::kInt ? "integer" : "text";
  }

  // Taking the write lock at the start keeps a transaction that reads and
  // then writes from failing at once when another connection writes.
  std::string BeginSql() const override { return "BEGIN IMMEDIATE"; }

  std::string UpsertTail(const TableSpec& table) const override {
    std::string key;
    std::string set;
    for (const ColumnSpec& c : table.columns) {
      if (c.primary) {
        key = c.name;
        continue;
      }
      if (!set.empty()) set += ", ";
      set += Quote(c.name) + " = excluded." + Quote(c.name);
    }
    if (key.empty()) return "";
    if (set.empty()) return " ON CONFLICT (" + Quote(key) + ") DO NOTHING";
    return " ON CONFLICT (" + Quote(key) + ") DO UPDATE SET " + set;
  }

  std::string IndexHint(std::string_view index) const override {
    return " INDEXED BY " + Quote(index);
  }

  Result<std::optional<TableInfo>> Describe(Session& s, const std::string& table) override {
    const Value name[] = {table};
    auto cols = s.Query("SELECT name, type FROM pragma_table_info(?)", name);
    if (!cols.ok()) return cols.status();
    if (cols->rows.empty()) return std::optional<TableInfo>();
    TableInfo info;
    for (const auto& row : cols->rows) {
      const std::string type = row[1].Text();
      info.columns.push_back({row[0].Text(), ToLower(type), type});
    }
    auto idx =
        s.Query("SELECT name FROM sqlite_master WHERE type = 'index' AND tbl_name = ?", name);
    if (!idx.ok()) return idx.status();
    for (const auto& row : idx->rows)
      info.indexes.push_back(row[0].Text());
    return std::optional<TableInfo>(std::move(info));
  }

  // SQLite cannot change a column's type in place: the table is made anew
  // with the new types, the rows copied over and the indexes made again,
  // all in one transaction.
  Status AlterColumns(Session& s, const TableSpec& table, const TableInfo& info,
                      std::span<const ColumnSpec* const> /*changed*/) override {
    const Value name[] = {table.name};
    auto index_sql = s.Query(
        "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = ? AND sql IS NOT NULL",
        name);
    if (!index_sql.ok()) return index_sql.status();

    const std::string tmp = table.name + "__quillet_new";
    std::vector<std::string> kept;  // columns without a field stay as they are
    std::string columns;
    for (const TableInfo::Column& c : info.columns) {
      if (table.Find(c.name) == nullptr) kept.push_back(Quote(c.name) + " " + c.declared);
      if (!columns.empty()) columns += ", ";
      columns += Quote(c.name);
    }
    const std::string create = CreateTableSql(TableSpec{tmp, table.columns}, kept);

    std::vector<std::string> steps = {
        "DROP TABLE IF EXISTS " + Quote(tmp),
        create,
        "INSERT INTO " + Quote(tmp) + " (" + columns + ") SELECT " + columns + " FROM " +
            Quote(table.name),
        "DROP TABLE " + Quote(table.name),
        "ALTER TABLE " + Quote(tmp) + " RENAME TO " + Quote(table.name),
    };
    for (const auto& row : index_sql->rows)
      steps.push_back(row[0].Text());

    return s.Trans([&steps](Tx& tx) -> Status {
      for (const std::string& sql : steps) {
        if (auto r = tx.Exec(sql); !r.ok()) return r.status();
      }
      return Status();
    });
  }

 private:
  std::string file_;
};

}  // namespace

std::unique_ptr<Driver> NewSqliteDriver(std::string file) {
  return std::make_unique<SqliteDriver>(std::move(file));
}

}  // namespace quillet
