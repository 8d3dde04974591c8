// What the database layer asks of one kind of database: connections that
// run statements (each prepared once per text and kept), the column types,
// and reading and changing a table's shape. One implementation per
// database: db_sqlite.cpp, db_mysql.cpp. A Conn is used by one thread at a
// time; a Driver by any.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "data/db.h"
#include "data/record.h"

namespace quillet {

/// One open connection.
class Conn {
 public:
  Conn() : opened_(std::chrono::steady_clock::now()) {}
  virtual ~Conn() = default;
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  /// See Session::Run. A failure for want of room on the database's drive
  /// carries ENOSPC as its error number.
  virtual Result<int64_t> Run(const std::string& sql, std::span<const Value> values, Rows* out) = 0;
  /// True once the connection is lost; it is then closed, not reused.
  virtual bool broken() const { return false; }

  std::chrono::steady_clock::time_point opened() const { return opened_; }

 private:
  std::chrono::steady_clock::time_point opened_;
};

/// A table as the database has it: its columns with their types (lower
/// case, as ColumnType gives them) and the names of its indexes.
struct TableInfo {
  struct Column {
    std::string name;
    std::string type;
    std::string declared;  // the whole declared type, to carry it over unchanged
  };
  std::vector<Column> columns;
  std::vector<std::string> indexes;

  const Column* Find(std::string_view name) const {
    for (const Column& c : columns) {
      if (c.name == name) return &c;
    }
    return nullptr;
  }
};

class Driver {
 public:
  virtual ~Driver() = default;

  virtual std::string_view name() const = 0;
  virtual Result<std::unique_ptr<Conn>> Connect() = 0;

  /// The column type of a field type: "integer"/"text" or "bigint"/"varchar(100)".
  virtual std::string ColumnType(FieldType type) const = 0;
  /// The statement that starts a transaction.
  virtual std::string BeginSql() const = 0;
  /// What follows a multi-row INSERT so that a row whose id exists replaces
  /// that row's columns; "" when the database has no form that looks at the
  /// primary key only (then the rows are written one by one).
  virtual std::string UpsertTail(const TableSpec& table) const = 0;

  /// What follows a table's name in FROM so that the query reads it
  /// through `index` ("INDEXED BY", "FORCE INDEX").
  virtual std::string IndexHint(std::string_view index) const = 0;

  /// The table's shape, or none when it does not exist.
  virtual Result<std::optional<TableInfo>> Describe(Session& s, const std::string& table) = 0;
  /// Gives the `changed` columns the types of their fields; other columns,
  /// the rows and the indexes stay.
  virtual Status AlterColumns(Session& s, const TableSpec& table, const TableInfo& info,
                              std::span<const ColumnSpec* const> changed) = 0;

  /// "`name` <type> NOT NULL DEFAULT <zero>", or for the primary key
  /// "`name` <type> NOT NULL".
  std::string ColumnDef(const ColumnSpec& c) const;
  /// CREATE TABLE with every column in order, then the `extra` column
  /// definitions, then the primary key.
  std::string CreateTableSql(const TableSpec& table, std::span<const std::string> extra = {}) const;
};

/// Whether a MariaDB / MySQL error, by its number and text, says the
/// database's drive is full: a table that cannot grow (1114), a full disk
/// (1021), or a file the server or the client could not write for want of
/// space (errno 28 or 122 in the text).
bool MysqlDriveFull(unsigned error, std::string_view message);

std::unique_ptr<Driver> NewSqliteDriver(std::string file);
std::unique_ptr<Driver> NewMysqlDriver(const DbAddress& address);

/// `name` in backquotes, which both databases read as an identifier.
std::string Quote(std::string_view name);

/// The unique index of a column: idx_<table>_<column>.
std::string IndexName(std::string_view table, std::string_view column);

/// The first word of `sql` is INSERT, UPDATE, DELETE or REPLACE.
bool ChangesRows(std::string_view sql);

}  // namespace quillet
