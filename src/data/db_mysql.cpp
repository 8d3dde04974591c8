// The MariaDB / MySQL database, through MariaDB Connector/C: server-side
// prepared statements kept per connection, rows of updates counted as
// matched rather than changed.
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <unordered_map>

#include "base/config.h"
#include "base/log.h"
#include "base/text.h"
#include "data/db_driver.h"

namespace quillet {

namespace {

// Once this many statements are kept on one connection, Prepare closes all of them and starts the
// map afresh, so a connection holds at most this many server-side statements.
constexpr size_t kMaxStatements = 256;

// mysql_library_init runs at most once per process, even when drivers are made on several threads;
// the driver's constructor calls this before any mysql_init.
void InitLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// The error of a failed call: a full drive carries ENOSPC.
Status ErrorOf(unsigned code, const char* message) {
  // EDQUOT is reported as ENOSPC too, so callers test for one error number to tell a full drive.
  if (MysqlDriveFull(code, message)) return Status::SystemError(message, ENOSPC);
  return Status::Error(message);
}

// Integer columns, YEAR included, are read into a 64-bit integer; columns that are neither integer
// nor float (decimal, date, blob and the like) are read as text.
bool IntegerType(enum_field_types t) {
  return t == MYSQL_TYPE_TINY || t == MYSQL_TYPE_SHORT || t == MYSQL_TYPE_LONG ||
         t == MYSQL_TYPE_INT24 || t == MYSQL_TYPE_LONGLONG || t == MYSQL_TYPE_YEAR;
}

bool FloatType(enum_field_types t) {
  return t == MYSQL_TYPE_FLOAT || t == MYSQL_TYPE_DOUBLE;
}

// Owns one MYSQL handle and the statements prepared on it, keyed by their exact SQL text.
class MysqlConn final : public Conn {
 public:
  // Takes ownership of `m`; the destructor closes it.
  explicit MysqlConn(MYSQL* m) : m_(m) {}
  ~MysqlConn() override {
    // Statements are closed before the handle they were prepared on.
    for (auto& [sql, stmt] : stmts_)
      mysql_stmt_close(stmt);
    mysql_close(m_);
  }

  bool broken() const override { return broken_; }

  // Returns the number of rows read for a statement with a result, the affected-row count for
  // INSERT, UPDATE, DELETE or REPLACE, and -1 for any other statement.
  Result<int64_t> Run(const std::string& sql, std::span<const Value> values, Rows* out) override {
    // Runs at most twice: the second pass happens only after a metadata change on the first.
    for (int attempt = 0;; ++attempt) {
      // Cleared on each pass so a retry does not add to columns or rows of the earlier pass.
      if (out != nullptr) {
        out->columns.clear();
        out->rows.clear();
      }
      auto prepared = Prepare(sql);
      if (!prepared.ok()) {
        // Text protocol is only used when there is nothing to bind, since RunText cannot send
        // values.
        if (unsupported_ && values.empty()) return RunText(sql, out);
        return prepared.status();
      }
      MYSQL_STMT* stmt = *prepared;
      Status executed = Execute(stmt, values);
      // On the retry, Prepare finds no kept statement for `sql` and prepares it afresh.
      if (!executed.ok() && mysql_stmt_errno(stmt) == CR_NEW_STMT_METADATA && attempt == 0) {
        // Prepared before its table changed, so the result has other columns
        // than the statement expects: prepare it again, once.
        mysql_stmt_close(stmt);
        stmts_.erase(sql);
        continue;
      }
      if (!executed.ok()) return executed;

      // A field count of zero means the statement yields no result set.
      if (mysql_stmt_field_count(stmt) == 0) {
        const auto affected = static_cast<int64_t>(mysql_stmt_affected_rows(stmt));
        return ChangesRows(sql) ? affected : -1;
      }
      if (mysql_stmt_store_result(stmt) != 0) {
        broken_ = true;  // a result left unread puts the connection out of step
        return Failed(stmt);
      }
      MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
      if (meta == nullptr) {
        broken_ = true;
        return Failed(stmt);
      }
      auto rows = Fetch(stmt, meta, out);
      // Both are freed whether or not every row was read, before the status is returned.
      mysql_stmt_free_result(stmt);
      mysql_free_result(meta);
      // A result left half read would put the connection out of step.
      if (!rows.ok()) broken_ = true;
      return rows;
    }
  }

 private:
  // Binds each value by pointer into `values` and `lengths`; both stay alive until
  // mysql_stmt_execute returns, which is when the buffers are read.
  Status Execute(MYSQL_STMT* stmt, std::span<const Value> values) {
    const unsigned long places = mysql_stmt_param_count(stmt);
    // Checked here so a count mismatch fails with a plain message before anything is sent.
    if (places != values.size()) {
      return Status::Error("statement has " + std::to_string(places) + " places for " +
                           std::to_string(values.size()) + " values");
    }
    std::vector<MYSQL_BIND> params(values.size());
    std::vector<unsigned long> lengths(values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      MYSQL_BIND& b = params[i];
      std::memset(&b, 0, sizeof b);
      const Value& v = values[i];
      if (const int64_t* n = v.int_if()) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = const_cast<int64_t*>(n);
      } else if (const double* d = v.double_if()) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = const_cast<double*>(d);
      } else if (const std::string* t = v.text_if()) {
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = const_cast<char*>(t->data());
        b.buffer_length = t->size();
        lengths[i] = t->size();
        b.length = &lengths[i];
      } else {
        b.buffer_type = MYSQL_TYPE_NULL;
      }
    }
    // A statement with no placeholders skips binding altogether.
    if (!params.empty() && mysql_stmt_bind_param(stmt, params.data()) != 0) {
      return Failed(stmt).status();
    }
    if (mysql_stmt_execute(stmt) != 0) return Failed(stmt).status();
    return Status();
  }

  Result<MYSQL_STMT*> Prepare(const std::string& sql) {
    // Reset first so a kept statement, or any failure other than ER_UNSUPPORTED_PS, leaves it
    // false for Run.
    unsupported_ = false;
    if (const auto it = stmts_.find(sql); it != stmts_.end()) return it->second;
    if (stmts_.size() >= kMaxStatements) {
      for (auto& [text, stmt] : stmts_)
        mysql_stmt_close(stmt);
      stmts_.clear();
    }
    MYSQL_STMT* stmt = mysql_stmt_init(m_);
    if (stmt == nullptr) return ErrorOf(mysql_errno(m_), mysql_error(m_));
    if (mysql_stmt_prepare(stmt, sql.data(), sql.size()) != 0) {
      auto error = Failed(stmt);
      unsupported_ = mysql_stmt_errno(stmt) == ER_UNSUPPORTED_PS;
      mysql_stmt_close(stmt);
      return error.status();
    }
    // With this set, mysql_stmt_store_result records each column's longest value in max_length,
    // which Fetch uses to size its text buffers.
    const my_bool update_max_length = 1;
    mysql_stmt_attr_set(stmt, STMT_ATTR_UPDATE_MAX_LENGTH, &update_max_length);
    stmts_.emplace(sql, stmt);
    return stmt;
  }

  // Marks the connection broken when the server went away, so it is closed rather than reused.
  Result<int64_t> Failed(MYSQL_STMT* stmt) {
    const unsigned err = mysql_stmt_errno(stmt);
    if (err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST) broken_ = true;
    return ErrorOf(err, mysql_stmt_error(stmt));
  }

  // Binds one buffer per column, fetches every stored row, and converts each cell to a Value; with
  // `out` null the rows are only counted.
  static Result<int64_t> Fetch(MYSQL_STMT* stmt, MYSQL_RES* meta, Rows* out) {
    const unsigned n = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    struct Cell {
      int64_t i = 0;
      double d = 0;
      std::vector<char> text;
      unsigned long length = 0;
      my_bool null = 0;
      my_bool error = 0;
    };
    std::vector<Cell> cells(n);
    std::vector<MYSQL_BIND> binds(n);
    for (unsigned c = 0; c < n; ++c) {
      MYSQL_BIND& b = binds[c];
      std::memset(&b, 0, sizeof b);
      Cell& cell = cells[c];
      if (IntegerType(fields[c].type)) {
        b.buffer_type = MYSQL_TYPE_LONGLONG;
        b.buffer = &cell.i;
        // An unsigned BIGINT above the signed range lands here as a negative number; Fetch turns
        // it back into text below.
        b.is_unsigned = (fields[c].flags & UNSIGNED_FLAG) != 0;
      } else if (FloatType(fields[c].type)) {
        b.buffer_type = MYSQL_TYPE_DOUBLE;
        b.buffer = &cell.d;
      } else {
        // max_length comes from the stored result (see Prepare), so one extra byte gives room for
        // the longest value in this result.
        cell.text.resize(fields[c].max_length + 1);
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = cell.text.data();
        b.buffer_length = cell.text.size();
      }
      b.length = &cell.length;
      b.is_null = &cell.null;
      b.error = &cell.error;
      if (out != nullptr) out->columns.emplace_back(fields[c].name);
    }
    // No result columns means nothing to bind.
    if (n > 0 && mysql_stmt_bind_result(stmt, binds.data()) != 0) {
      return ErrorOf(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
    }
    int64_t returned = 0;
    for (;;) {
      const int rc = mysql_stmt_fetch(stmt);
      if (rc == MYSQL_NO_DATA) break;
      if (rc == 1) return ErrorOf(mysql_stmt_errno(stmt), mysql_stmt_error(stmt));
      ++returned;
      if (out == nullptr) continue;
      std::vector<Value>& row = out->rows.emplace_back();
      row.reserve(n);
      for (unsigned c = 0; c < n; ++c) {
        const Cell& cell = cells[c];
        if (cell.null) {
          row.emplace_back();
        } else if (binds[c].buffer_type == MYSQL_TYPE_LONGLONG) {
          // For example, 18446744073709551615 arrives as -1 and is returned as the text
          // "18446744073709551615".
          if (binds[c].is_unsigned && cell.i < 0) {
            row.emplace_back(std::to_string(static_cast<uint64_t>(cell.i)));
          } else {
            row.emplace_back(cell.i);
          }
        } else if (binds[c].buffer_type == MYSQL_TYPE_DOUBLE) {
          row.emplace_back(cell.d);
        } else {
          // The length is capped at the buffer size so the copy never reads past the buffer.
          row.emplace_back(
              std::string(cell.text.data(), std::min<size_t>(cell.length, cell.text.size())));
        }
      }
    }
    return returned;
  }

  // For the few statements the server will not prepare.
  Result<int64_t> RunText(const std::string& sql, Rows* out) {
    // Values come back as text (or NULL) whatever the column type, since the text protocol sends
    // no typed values.
    if (mysql_real_query(m_, sql.data(), sql.size()) != 0) {
      const unsigned err = mysql_errno(m_);
      if (err == CR_SERVER_GONE_ERROR || err == CR_SERVER_LOST) broken_ = true;
      return ErrorOf(err, mysql_error(m_));
    }
    MYSQL_RES* res = mysql_store_result(m_);
    // A null result with no fields means the statement had no result set; with fields, reading it
    // failed.
    if (res == nullptr) {
      if (mysql_field_count(m_) > 0) return ErrorOf(mysql_errno(m_), mysql_error(m_));
      return ChangesRows(sql) ? static_cast<int64_t>(mysql_affected_rows(m_)) : -1;
    }
    const unsigned n = mysql_num_fields(res);
    const MYSQL_FIELD* fields = mysql_fetch_fields(res);
    if (out != nullptr) {
      for (unsigned c = 0; c < n; ++c)
        out->columns.emplace_back(fields[c].name);
    }
    int64_t returned = 0;
    while (MYSQL_ROW r = mysql_fetch_row(res)) {
      ++returned;
      if (out == nullptr) continue;
      const unsigned long* lengths = mysql_fetch_lengths(res);
      std::vector<Value>& row = out->rows.emplace_back();
      for (unsigned c = 0; c < n; ++c) {
        row.push_back(r[c] == nullptr ? Value() : Value(std::string(r[c], lengths[c])));
      }
    }
    mysql_free_result(res);
    return returned;
  }

  MYSQL* m_;
  std::unordered_map<std::string, MYSQL_STMT*> stmts_;
  bool broken_ = false;
  // Read by Run straight after Prepare to choose the text fallback.
  bool unsupported_ = false;  // the last Prepare failed as not preparable
};

class MysqlDriver final : public Driver {
 public:
  // Parameters are read once here; an unsupported one is only recorded, and Connect reports it on
  // every call.
  explicit MysqlDriver(const DbAddress& a) : a_(a) {
    InitLibrary();
    for (const auto& [key, value] : a_.params) {
      if (key == "charset") {
        // The first of a comma-separated list, as other clients take it.
        charset_ = value.substr(0, value.find(','));
      } else if (key == "timeout") {
        connect_timeout_ = Seconds(value);
      } else if (key == "readTimeout") {
        read_timeout_ = Seconds(value);
      } else if (key == "writeTimeout") {
        write_timeout_ = Seconds(value);
      } else if (key == "tls") {
        SetTls(value);
      } else if (key == "parseTime" || key == "loc" || key == "allowNativePasswords" ||
                 key == "interpolateParams") {
        // How other clients convert values and send statements: this one
        // keeps dates as text, prepares every statement and takes every
        // password kind the server offers.
        LogDebug("database address parameter has no effect here", {{"name", key}});
      } else {
        // An option this client cannot honour may be one the address's
        // writer counts on: the connection is refused, not made without it.
        refused_ = "database address parameter " + key + " is not supported";
      }
    }
  }

  std::string_view name() const override { return "mysql"; }

  Result<std::unique_ptr<Conn>> Connect() override {
    // A refusal from the constructor makes every Connect fail with the same message.
    if (!refused_.empty()) return Result<std::unique_ptr<Conn>>::Error(refused_);
    MYSQL* m = mysql_init(nullptr);
    if (m == nullptr) return Result<std::unique_ptr<Conn>>::Error("out of memory");
    if (tls_) {
      // Encrypted or no connection; the server's certificate is checked
      // against the system's authorities unless asked not to.
      const my_bool on = 1;
      const my_bool verify = verify_server_ ? 1 : 0;
      mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &on);
      mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &verify);
    }
    mysql_options(m, MYSQL_SET_CHARSET_NAME, charset_.c_str());
    // A zero timeout means the parameter was absent or unparseable, and the library's default
    // stays.
    if (connect_timeout_ > 0) mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout_);
    if (read_timeout_ > 0) mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &read_timeout_);
    if (write_timeout_ > 0) mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &write_timeout_);
    // CLIENT_FOUND_ROWS makes an UPDATE report the rows it matched, even those whose values did
    // not change.
    if (mysql_real_connect(m, a_.host.c_str(), a_.user.c_str(), a_.password.c_str(),
                           a_.database.c_str(), a_.port, nullptr, CLIENT_FOUND_ROWS) == nullptr) {
      // Copied before mysql_close frees the handle that holds the message.
      std::string error = mysql_error(m);
      mysql_close(m);
      return Result<std::unique_ptr<Conn>>::Error(error);
    }
    return std::unique_ptr<Conn>(std::make_unique<MysqlConn>(m));
  }

  std::string ColumnType(FieldType type) const override {
    // "varchar(100)" is also the form Describe builds from DATA_TYPE and CHARACTER_MAXIMUM_LENGTH.
    return type == FieldType::kInt ? "bigint" : "varchar(100)";
  }

  std::string BeginSql() const override { return "START TRANSACTION"; }

  // ON DUPLICATE KEY UPDATE also fires on a clash with any other unique
  // index and would then overwrite that other row; rows go one by one.
  std::string UpsertTail(const TableSpec& /*table*/) const override { return ""; }

  std::string IndexHint(std::string_view index) const override {
    // The leading space lets the hint follow the table name directly.
    return " FORCE INDEX (" + Quote(index) + ")";
  }

  Result<std::optional<TableInfo>> Describe(Session& s, const std::string& table) override {
    const Value name[] = {table};
    auto cols = s.Query(
        "SELECT COLUMN_NAME, DATA_TYPE, CHARACTER_MAXIMUM_LENGTH, COLUMN_TYPE "
        "FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? "
        "ORDER BY ORDINAL_POSITION",
        name);
    if (!cols.ok()) return cols.status();
    // No columns in information_schema means the table does not exist.
    if (cols->rows.empty()) return std::optional<TableInfo>();
    TableInfo info;
    for (const auto& row : cols->rows) {
      std::string type = ToLower(row[1].Text());
      // For example DATA_TYPE "VARCHAR" with length 100 becomes "varchar(100)"; other types keep
      // no length.
      if (!row[2].is_null() && (type == "varchar" || type == "char")) {
        type += "(" + row[2].Text() + ")";
      }
      info.columns.push_back({row[0].Text(), type, row[3].Text()});
    }
    // STATISTICS has one row per column of each index, hence DISTINCT.
    auto idx = s.Query(
        "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ?",
        name);
    if (!idx.ok()) return idx.status();
    for (const auto& row : idx->rows)
      info.indexes.push_back(row[0].Text());
    return std::optional<TableInfo>(std::move(info));
  }

  Status AlterColumns(Session& s, const TableSpec& table, const TableInfo& /*info*/,
                      std::span<const ColumnSpec* const> changed) override {
    // One ALTER per column; a failure stops the loop, and columns already altered stay altered.
    for (const ColumnSpec* c : changed) {
      auto r = s.Exec("ALTER TABLE " + Quote(table.name) + " MODIFY COLUMN " + ColumnDef(*c));
      if (!r.ok()) return r.status();
    }
    return Status();
  }

 private:
  // "true" and "skip-verify" as other clients read them; "false" is plain
  // text; "preferred" (encrypted when the server offers it, else plain)
  // and named configurations cannot be honoured here and refuse.
  void SetTls(const std::string& value) {
    // "true" turns on both encryption and certificate checking.
    if (value == "true") {
      tls_ = verify_server_ = true;
    } else if (value == "skip-verify") {
      tls_ = true;
      verify_server_ = false;
    } else if (value != "false") {
      refused_ = "database address tls=" + value + " is not supported";
    }
  }

  // Rounds up to whole seconds, so "1500ms" gives 2; a value ParseDuration rejects gives 0, which
  // leaves the option unset.
  static unsigned Seconds(const std::string& value) {
    auto d = ParseDuration(value);
    if (!d.ok()) return 0;
    return static_cast<unsigned>(std::chrono::ceil<std::chrono::seconds>(*d).count());
  }

  const DbAddress a_;
  std::string charset_ = "utf8mb4";
  bool tls_ = false;
  bool verify_server_ = false;
  // Set by the constructor or SetTls; the last unsupported parameter seen decides the message.
  std::string refused_;  // why no connection may be made, when not empty
  unsigned connect_timeout_ = 0;
  unsigned read_timeout_ = 0;
  unsigned write_timeout_ = 0;
};

// Whether `text` gives one of `numbers` as a system error number, after
// one of the ways the server and the client write one.
bool NamesErrno(std::string_view text, std::initializer_list<int> numbers) {
  // Each prefix is searched at every place it occurs, not only the first.
  static constexpr std::string_view kPrefixes[] = {"errno: ", "Errcode: ", "Got error "};
  for (std::string_view prefix : kPrefixes) {
    for (size_t at = text.find(prefix); at != std::string_view::npos;
         at = text.find(prefix, at + 1)) {
      std::string_view rest = text.substr(at + prefix.size());
      int n = 0;
      // from_chars reads only the leading digits: in "Got error 28 from storage engine" the rest
      // "28 from…" yields 28; text with no digits there is skipped.
      const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
      if (ec != std::errc()) continue;
      for (int number : numbers) {
        if (n == number) return true;
      }
    }
  }
  return false;
}

}  // namespace

bool MysqlDriveFull(unsigned error, std::string_view message) {
  // These two server codes say the drive is full whatever the message text.
  if (error == ER_RECORD_FILE_FULL || error == ER_DISK_FULL) return true;
  // The server and the client put the system's error number in the text of
  // a file they could not write: "(errno: 28 ...)", "(Errcode: 28 ...)",
  // "Got error 28 ... from storage engine".
  return NamesErrno(message, {ENOSPC, EDQUOT});
}

std::unique_ptr<Driver> NewMysqlDriver(const DbAddress& address) {
  return std::make_unique<MysqlDriver>(address);
}

}  // namespace quillet
