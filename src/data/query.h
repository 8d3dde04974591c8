// The query arguments of the record service and the SQL made from them.
// Args is the argument list of List, Count and Update: an optional
// condition map (from the pages: its keys must be stored columns, its
// "order" a list of "<column> [asc|desc]"), condition texts with the values
// of their "?" places and an ordering (both written by the program itself).
// Values are always bound. Plain values and pure functions; any thread.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"
#include "data/record.h"
#include "data/value.h"

namespace quillet {

/// A condition written by the program ("file_hash = ?") with the values of
/// its "?" places, in order: Cond("file_hash = ?", digest).
struct Cond {
  Cond() = default;
  template <class... V>
  explicit Cond(std::string sql, V&&... bound)
      : text(std::move(sql)), values{Value(std::forward<V>(bound))...} {}

  std::string text;
  std::vector<Value> values;
};

class Args {
 public:
  Args() = default;

  /// The condition map. When the query is made its keys are taken out:
  /// "size" (row limit), "page" (skips size * (page - 1) rows), "order" and
  /// every other key k with value v, which becomes "k like ?" bound to
  /// "%v%". The map stays as it was when the query cannot be made.
  Args& Map(nlohmann::json& map) {
    map_ = &map;
    return *this;
  }
  /// A condition; several are joined by AND.
  Args& Where(Cond cond) {
    conds_.push_back(std::move(cond));
    return *this;
  }
  template <class... V>
  Args& Where(std::string text, V&&... values) {
    return Where(Cond(std::move(text), std::forward<V>(values)...));
  }
  /// An ordering, placed as written after ORDER BY (after the map's).
  Args& OrderBy(std::string ordering) {
    order_ = std::move(ordering);
    return *this;
  }

  nlohmann::json* map() const { return map_; }
  const std::vector<Cond>& conds() const { return conds_; }
  const std::string& order() const { return order_; }

  /// The arguments as a cache key part list: the map as its JSON text, each
  /// condition and its values, and "order by " + the ordering.
  std::vector<nlohmann::json> KeyParts() const;

 private:
  nlohmann::json* map_ = nullptr;
  std::vector<Cond> conds_;
  std::string order_;
};

/// A query on one table, ready to be written as SQL.
struct QuerySpec {
  std::vector<std::string> conds;  // joined by AND
  std::vector<Value> values;       // of the conditions' "?" places, in order
  std::string group;               // after GROUP BY; "" for none
  std::string order;               // after ORDER BY; "" for none
  std::optional<int64_t> limit;
  std::optional<int64_t> offset;
  std::string select;  // the selected columns; "" for the record's
  bool distinct = false;
  std::string index;  // the index the table is read through; "" for the database's choice

  /// " WHERE ..." (several conditions in parentheses where they hold
  /// " and " or " or "), or "" without conditions.
  std::string WhereSql() const;
  /// " GROUP BY ...", " ORDER BY ...", " LIMIT ?", " OFFSET ?" as given;
  /// their values are appended to `values`.
  std::string TailSql(std::vector<Value>& values) const;
};

/// Builds the query for `args` over `table`, taking the condition map's
/// keys out of it. A map key that is not a stored column, or an "order"
/// that is not a comma-separated list of "<column> [asc|desc]" over stored
/// columns, fails and leaves the map untouched.
Result<QuerySpec> MakeQuery(const TableSpec& table, const Args& args);

/// Checks an ordering from outside and writes it with quoted columns.
Result<std::string> CheckOrdering(const TableSpec& table, std::string_view ordering);

/// A whole number from a number (cut toward zero) or a text of digits with
/// an optional sign; anything else is 0.
int64_t WholeNumber(const nlohmann::json& v);

/// "`id`, `dir`, ..." for the table's columns.
std::string ColumnList(const TableSpec& table);

}  // namespace quillet
