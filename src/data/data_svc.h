// DataSvc<T>: the generic service of one stored record type T. It makes
// queries from the argument convention of query.h, reads records (calling
// T's AfterFind hook on each), counts, saves (new records get their
// identifier first, from the generator given to it), updates, deletes and
// runs transactions on the database given to it, and keeps lists and
// records in the shared cache under its Svc's name. No state of its own;
// any thread, each statement on a pooled connection.
#pragma once

#include <chrono>
#include <concepts>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/log.h"
#include "base/status.h"
#include "data/db.h"
#include "data/db_driver.h"
#include "data/ids.h"
#include "data/query.h"
#include "data/record.h"
#include "data/svc.h"
#include "data/table_sync.h"

namespace quillet {

/// The rows of one page and the number of rows over all pages.
template <class T>
struct Page {
  Refs<T> rows;
  int64_t count = 0;
};

/// The condition of Get, GetCache, Exist, Remove and Purge: none, a
/// primary key, a condition written by the program, or a record (equality
/// on each stored field that is not zero or empty).
template <StoredRecord T>
class Inline {
 public:
  Inline() = default;
  template <std::integral I>
  Inline(I id)  // NOLINT: implicit by design, as are the others
      : cond_(Quote("id") + " = ?", id), given_(true), key_{nlohmann::json(id)} {}
  Inline(Cond cond) : cond_(std::move(cond)), given_(true) {  // NOLINT
    key_.emplace_back(cond_.text);
    for (const Value& v : cond_.values)
      key_.emplace_back(v.Text());
  }
  Inline(const T& example) : given_(true), key_{ToJson(example).dump()} {  // NOLINT
    for (const Field<T>* f : T::Table().stored()) {
      if (f->IsZero(example)) continue;
      if (!cond_.text.empty()) cond_.text += " AND ";
      cond_.text += Quote(f->column) + " = ?";
      cond_.values.push_back(f->Get(example));
    }
  }

  const Cond& cond() const { return cond_; }
  /// False for no condition at all.
  bool given() const { return given_; }
  /// The parts of the cache key.
  const std::vector<nlohmann::json>& key() const { return key_; }

 private:
  Cond cond_;
  bool given_ = false;
  std::vector<nlohmann::json> key_;
};

namespace detail {

/// Records from rows whose columns are T's stored columns in order.
template <StoredRecord T>
Result<Refs<T>> ReadRecords(const Rows& rows) {
  const auto& stored = T::Table().stored();
  Refs<T> out;
  out.reserve(rows.rows.size());
  for (const auto& row : rows.rows) {
    auto r = std::make_shared<T>();
    for (size_t i = 0; i < stored.size() && i < row.size(); ++i) {
      if (Status st = stored[i]->Set(*r, row[i]); !st.ok()) return st;
    }
    if constexpr (requires(T & t) { t.AfterFind(); }) r->AfterFind();
    out.push_back(std::move(r));
  }
  return out;
}

template <StoredRecord T>
std::string InsertSql(size_t rows) {
  const TableSpec& table = T::Table().spec();
  std::string one = "(";
  for (size_t i = 0; i < table.columns.size(); ++i)
    one += i == 0 ? "?" : ", ?";
  one += ")";
  std::string sql = "INSERT INTO " + Quote(table.name) + " (" + ColumnList(table) + ") VALUES ";
  for (size_t i = 0; i < rows; ++i)
    sql += i == 0 ? one : ", " + one;
  return sql;
}

template <StoredRecord T>
void AppendValues(const T& r, std::vector<Value>& out) {
  for (const Field<T>* f : T::Table().stored())
    out.push_back(f->Get(r));
}

}  // namespace detail

/// A query on T's table, not yet run: what Make gives, which a caller may
/// narrow further before running it.
template <StoredRecord T>
class Query {
 public:
  Query(Session& s, Result<QuerySpec> spec) : s_(&s), spec_(std::move(spec)) {}

  Query& Where(Cond cond) {
    if (spec_.ok()) {
      spec_->conds.push_back(std::move(cond.text));
      spec_->values.insert(spec_->values.end(), cond.values.begin(), cond.values.end());
    }
    return *this;
  }
  template <class... V>
  Query& Where(std::string text, V&&... values) {
    return Where(Cond(std::move(text), std::forward<V>(values)...));
  }
  /// Adds to the ordering, as written.
  Query& Order(std::string ordering) {
    if (spec_.ok()) spec_->order += (spec_->order.empty() ? "" : ", ") + ordering;
    return *this;
  }
  /// The columns FindRows answers, as written ("dir, country, city").
  Query& Select(std::string columns) {
    if (spec_.ok()) spec_->select = std::move(columns);
    return *this;
  }
  /// One row per distinct value of the columns, as written; Count still
  /// counts the rows before grouping.
  Query& Group(std::string columns) {
    if (spec_.ok()) spec_->group = std::move(columns);
    return *this;
  }
  /// Reads the table through the named index, where the caller knows
  /// better than the database's estimates.
  Query& IndexedBy(std::string index) {
    if (spec_.ok()) spec_->index = std::move(index);
    return *this;
  }
  Query& Distinct() {
    if (spec_.ok()) spec_->distinct = true;
    return *this;
  }

  /// The records that meet the conditions, ordered, limited and offset.
  Result<Refs<T>> Find() const {
    if (!spec_.ok()) return spec_.status();
    auto rows = Run(ColumnList(T::Table().spec()));
    if (!rows.ok()) return rows.status();
    return detail::ReadRecords<T>(*rows);
  }

  /// The selected columns of the rows that meet the conditions.
  Result<Rows> FindRows() const {
    if (!spec_.ok()) return spec_.status();
    return Run(spec_->select.empty() ? ColumnList(T::Table().spec()) : spec_->select);
  }

  /// The number of rows that meet the conditions, with no limit, offset or
  /// ordering.
  Result<int64_t> Count() const {
    if (!spec_.ok()) return spec_.status();
    auto rows = s_->Query("SELECT count(*) FROM " + From() + spec_->WhereSql(), spec_->values);
    if (!rows.ok()) return rows.status();
    if (rows->rows.empty() || rows->rows[0].empty()) return int64_t{0};
    int64_t n = 0;
    if (Status st = detail::ReadInt(rows->rows[0][0], n); !st.ok()) return st;
    return n;
  }

  const Result<QuerySpec>& spec() const { return spec_; }

 private:
  Result<Rows> Run(const std::string& columns) const {
    std::vector<Value> values = spec_->values;
    std::string sql = std::string("SELECT ") + (spec_->distinct ? "DISTINCT " : "") + columns +
                      " FROM " + From() + spec_->WhereSql();
    sql += spec_->TailSql(values);
    return s_->Query(sql, values);
  }

  std::string From() const {
    std::string from = Quote(T::Table().name());
    if (!spec_->index.empty()) from += s_->db().driver().IndexHint(spec_->index);
    return from;
  }

  Session* s_;
  Result<QuerySpec> spec_;
};

template <StoredRecord T>
class DataSvc {
 public:
  /// A service whose statements run on `session`: the pool, or a
  /// transaction. `svc` names its cache keys and reaches the cache; new
  /// records get their identifiers from `ids`.
  DataSvc(Svc svc, Session& session, IdGenerator& ids)
      : svc_(std::move(svc)), s_(&session), ids_(&ids) {}

  /// The same service with its statements inside the transaction `tx`.
  DataSvc With(Tx& tx) const { return DataSvc(svc_, tx, *ids_); }

  /// The name, cache and event bus of the service.
  const Svc& svc() const { return svc_; }

  Query<T> Make(const Args& args = {}) const {
    return Query<T>(*s_, MakeQuery(T::Table().spec(), args));
  }

  /// The records of the page and the number of records over all pages.
  Result<Page<T>> List(const Args& args = {}) const {
    Query<T> q = Make(args);
    auto rows = q.Find();
    if (!rows.ok()) return rows.status();
    auto count = q.Count();
    if (!count.ok()) return count.status();
    return Page<T>{std::move(rows).value(), *count};
  }

  /// As List; T has no hidden (soft-deleted) rows to include.
  Result<Page<T>> ListAll(const Args& args = {}) const { return List(args); }

  /// List's records, kept in the cache for `ttl` under the key made from
  /// the arguments; a cached list is answered as it is.
  Result<Refs<T>> ListCache(std::chrono::nanoseconds ttl, const Args& args = {}) const {
    const std::string key = svc_.FullKey(args.KeyParts());
    if (auto hit = svc_.Get<Refs<T>>(key)) return *hit;
    auto page = List(args);
    if (!page.ok()) return page.status();
    auto rows = std::make_shared<Refs<T>>(std::move(page->rows));
    svc_.Set(key, rows, ttl);
    return *rows;
  }

  Result<int64_t> Count(const Args& args = {}) const { return Make(args).Count(); }

  /// The first record in identifier order that meets `where`, or null when
  /// none does (no error).
  Result<std::shared_ptr<T>> Get(const Inline<T>& where = {}) const {
    std::string sql =
        "SELECT " + ColumnList(T::Table().spec()) + " FROM " + Quote(T::Table().name());
    if (!where.cond().text.empty()) sql += " WHERE " + where.cond().text;
    sql += " ORDER BY " + Quote("id") + " LIMIT 1";
    auto rows = s_->Query(sql, where.cond().values);
    if (!rows.ok()) return rows.status();
    auto records = detail::ReadRecords<T>(*rows);
    if (!records.ok()) return records.status();
    if (records->empty()) return std::shared_ptr<T>();
    return std::move(records->front());
  }

  /// Get, kept in the cache for `ttl` when found; a cached record is
  /// answered itself, not a copy.
  Result<std::shared_ptr<T>> GetCache(std::chrono::nanoseconds ttl,
                                      const Inline<T>& where = {}) const {
    const std::string key = svc_.FullKey(where.key());
    if (auto hit = svc_.Get<T>(key)) return hit;
    auto found = Get(where);
    if (found.ok() && *found != nullptr) svc_.Set(key, *found, ttl);
    return found;
  }

  /// True when Get finds a record; an error counts as false.
  bool Exist(const Inline<T>& where = {}) const {
    auto found = Get(where);
    return found.ok() && *found != nullptr;
  }

  /// Inserts a record whose Id is 0 under a new identifier; writes every
  /// stored column of a record with an Id to that row, inserting it when
  /// there is none.
  Status Save(T* record) const {
    if (record == nullptr) return Status::Error("typeUnsupported");
    if (record->Id == 0) {
      record->Id = ids_->Next();
      return Insert(std::span<T* const>(&record, 1));
    }
    const std::string upsert = s_->db().driver().UpsertTail(T::Table().spec());
    if (!upsert.empty()) return Insert(std::span<T* const>(&record, 1), upsert);
    return UpdateOrInsert(*s_, *record);
  }
  Status Save(const std::shared_ptr<T>& record) const { return Save(record.get()); }

  /// Saves a list: records whose Id is 0 get identifiers first, in list
  /// order; a row whose Id exists has its stored columns replaced. One
  /// statement on SQLite; on MySQL row by row in one transaction, since its
  /// upsert would also overwrite a row that clashes on another unique index.
  Status Save(const Refs<T>& records) const {
    std::vector<T*> list;
    list.reserve(records.size());
    for (const auto& r : records) {
      if (r == nullptr) return Status::Error("typeUnsupported");
      list.push_back(r.get());
    }
    if (list.empty()) return Status();
    for (T* r : list) {
      if (r->Id == 0) r->Id = ids_->Next();
    }
    const std::string upsert = s_->db().driver().UpsertTail(T::Table().spec());
    if (!upsert.empty()) return Insert(list, upsert);
    return s_->Trans([&list](Tx& tx) {
      for (T* r : list) {
        if (Status st = UpdateOrInsert(tx, *r); !st.ok()) return st;
      }
      return Status();
    });
  }

  /// Anything but a reference to T or a list of them.
  template <class V>
  Status Save(const V& /*other*/) const {
    return Status::Error("typeUnsupported");
  }

  /// Sets the named columns on every row that meets the arguments'
  /// conditions (every row when there are none); other columns stay.
  Status Update(const std::map<std::string, Value>& set, const Args& args = {}) const {
    if (set.empty()) return Status();
    const TableSpec& table = T::Table().spec();
    std::string sql = "UPDATE " + Quote(table.name) + " SET ";
    std::vector<Value> values;
    for (const auto& [column, value] : set) {
      if (table.Find(column) == nullptr) return Status::Error("unknown column \"" + column + "\"");
      if (!values.empty()) sql += ", ";
      sql += Quote(column) + " = ?";
      values.push_back(value);
    }
    auto q = MakeQuery(table, args);
    if (!q.ok()) return q.status();
    if (q->conds.empty()) q->conds.push_back(Quote("id") + " > 0");
    sql += q->WhereSql();
    values.insert(values.end(), q->values.begin(), q->values.end());
    return s_->Exec(sql, values).status();
  }

  /// Deletes the rows that meet `where` (every row without one).
  Status Remove(const Inline<T>& where = {}) const {
    if (where.given() && where.cond().text.empty()) {
      return Status::Error("WHERE conditions required");  // a record with no field set
    }
    const std::string cond = where.given() ? where.cond().text : Quote("id") + " > 0";
    return s_
        ->Exec("DELETE FROM " + Quote(T::Table().name()) + " WHERE " + cond, where.cond().values)
        .status();
  }

  /// As Remove: T has no soft-deleted rows, so both delete for good.
  Status Purge(const Inline<T>& where = {}) const { return Remove(where); }

  /// Runs the steps in one transaction, or inside the one the service is
  /// in (see Session::Trans).
  Status Trans(const std::vector<TxStep>& steps) const { return s_->Trans(steps); }

  Session& session() const { return *s_; }

 private:
  Status Insert(std::span<T* const> records, const std::string& tail = "") const {
    std::vector<Value> values;
    values.reserve(records.size() * T::Table().stored().size());
    for (const T* r : records)
      detail::AppendValues(*r, values);
    return s_->Exec(detail::InsertSql<T>(records.size()) + tail, values).status();
  }

  static Status UpdateOrInsert(Session& on, const T& r) {
    const TableSpec& table = T::Table().spec();
    std::string sql = "UPDATE " + Quote(table.name) + " SET ";
    std::vector<Value> values;
    for (const Field<T>* f : T::Table().stored()) {
      if (f == T::Table().id()) continue;
      if (!values.empty()) sql += ", ";
      sql += Quote(f->column) + " = ?";
      values.push_back(f->Get(r));
    }
    sql += " WHERE " + Quote("id") + " = ?";
    values.emplace_back(r.Id);
    auto updated = on.Exec(sql, values);
    if (!updated.ok()) return updated.status();
    if (*updated > 0) return Status();
    values.clear();
    detail::AppendValues(r, values);
    return on.Exec(detail::InsertSql<T>(1), values).status();
  }

  Svc svc_;
  Session* s_;
  IdGenerator* ids_;
};

/// The data service of T named `name` on `db`, over the process's cache and
/// event bus (NewSvc), its identifiers from `ids`: brings the tables of T
/// and then of each Extra type up to date, logging a failure and going on.
template <StoredRecord T, StoredRecord... Extra>
DataSvc<T> NewDataSvc(std::string name, Db& db, IdGenerator& ids) {
  DataSvc<T> svc(NewSvc(std::move(name)), db, ids);
  for (const TableSpec* spec : {&T::Table().spec(), &Extra::Table().spec()...}) {
    if (Status st = SyncTable(db, *spec); !st.ok()) LogError(st.message(), {{"table", spec->name}});
  }
  return svc;
}

}  // namespace quillet
