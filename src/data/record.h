// Record types and their field tables. A record is a plain struct with a
// static Table() that lists its fields once: name, member, and whether and
// how it is stored. The table name, the columns, the JSON keys, the SQL of
// the record service and the table sync are all derived from that one
// table. Tables are built once and then only read; any thread.
//
//   struct Note {
//     int64_t Id = 0;
//     std::string Title;
//     Uint64 Hash;
//     std::string Summary;  // computed, not stored
//     static const FieldTable<Note>& Table();
//   };
//   const FieldTable<Note>& Note::Table() {
//     static const FieldTable<Note> table("Note", {
//         {"Id", &Note::Id, Column::kPrimaryKey},
//         {"Title", &Note::Title, Column::kUnique},
//         {"Hash", &Note::Hash},
//         {"Summary", &Note::Summary, Column::kNone},
//     });
//     return table;
//   }
#pragma once

#include <cassert>
#include <concepts>
#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/status.h"
#include "data/naming.h"
#include "data/uint64.h"
#include "data/value.h"

namespace quillet {

/// The kinds of field a record may have.
enum class FieldType { kInt, kText, kUint64 };

/// How a field is kept in the table.
enum class Column {
  kPlain,       // a column
  kUnique,      // a column with the unique index idx_<table>_<column>
  kPrimaryKey,  // the primary key; only the signed 64-bit field "Id"
  kNone,        // no column: JSON only
};

/// One column as the database layer sees it.
struct ColumnSpec {
  std::string name;
  FieldType type;
  bool unique = false;
  bool primary = false;
};

/// A table: its name and its columns in field order.
struct TableSpec {
  std::string name;
  std::vector<ColumnSpec> columns;

  const ColumnSpec* Find(std::string_view column) const {
    for (const ColumnSpec& c : columns) {
      if (c.name == column) return &c;
    }
    return nullptr;
  }
};

namespace detail {

Status ReadInt(const Value& stored, int64_t& out);
Status ReadText(const Value& stored, std::string& out);

}  // namespace detail

/// One field of record type T.
template <class T>
struct Field {
  using Member = std::variant<int64_t T::*, std::string T::*, Uint64 T::*>;

  template <class M>
  Field(std::string_view field_name, M T::*m, Column kind = Column::kPlain)
      : name(field_name),
        column(SnakeCase(field_name)),
        json_key(JsonKey(field_name)),
        column_kind(kind),
        member(m) {
    static_assert(
        std::is_same_v<M, int64_t> || std::is_same_v<M, std::string> || std::is_same_v<M, Uint64>,
        "a field is a signed 64-bit integer, a text or a Uint64");
    if constexpr (std::is_same_v<M, int64_t>) type = FieldType::kInt;
    if constexpr (std::is_same_v<M, std::string>) type = FieldType::kText;
    if constexpr (std::is_same_v<M, Uint64>) type = FieldType::kUint64;
  }

  std::string name;      // as in the struct: "FileHash"
  std::string column;    // "file_hash"
  std::string json_key;  // "fileHash"
  FieldType type = FieldType::kText;
  Column column_kind;
  Member member;

  bool stored() const { return column_kind != Column::kNone; }

  /// The value as bound to a statement: Uint64 as its decimal text.
  Value Get(const T& r) const {
    return std::visit(
        [&](auto m) -> Value {
          if constexpr (std::is_same_v<decltype(m), Uint64 T::*>) {
            return (r.*m).ToDb();
          } else {
            return r.*m;
          }
        },
        member);
  }

  /// Sets the field from a stored value; on error the field is unchanged.
  Status Set(T& r, const Value& stored) const {
    return std::visit(
        [&](auto m) -> Status {
          using M = std::remove_cvref_t<decltype(r.*m)>;
          if constexpr (std::is_same_v<M, Uint64>) {
            return (r.*m).FromDb(stored);
          } else if constexpr (std::is_same_v<M, int64_t>) {
            return detail::ReadInt(stored, r.*m);
          } else {
            return detail::ReadText(stored, r.*m);
          }
        },
        member);
  }

  /// True for 0, the empty text and Uint64 0.
  bool IsZero(const T& r) const {
    return std::visit(
        [&](auto m) {
          using M = std::remove_cvref_t<decltype(r.*m)>;
          if constexpr (std::is_same_v<M, std::string>) {
            return (r.*m).empty();
          } else if constexpr (std::is_same_v<M, Uint64>) {
            return (r.*m).value == 0;
          } else {
            return r.*m == 0;
          }
        },
        member);
  }

  void ToJson(const T& r, nlohmann::json& out) const {
    std::visit([&](auto m) { out[json_key] = r.*m; }, member);
  }

  /// Reads the field's key; absent or null leaves the field as it is.
  /// Throws nlohmann's exceptions on a value of the wrong kind.
  void FromJson(const nlohmann::json& in, T& r) const {
    const auto it = in.find(json_key);
    if (it == in.end() || it->is_null()) return;
    std::visit([&](auto m) { it->get_to(r.*m); }, member);
  }
};

/// The field table of record type T: the table name (the type's name in
/// snake case) and the fields in order.
template <class T>
class FieldTable {
 public:
  FieldTable(std::string_view type_name, std::vector<Field<T>> fields)
      : fields_(std::move(fields)) {
    spec_.name = SnakeCase(type_name);
    for (size_t i = 0; i < fields_.size(); ++i) {
      const Field<T>& f = fields_[i];
      assert(f.column_kind != Column::kPrimaryKey || (f.name == "Id" && f.type == FieldType::kInt));
      if (!f.stored()) continue;
      if (f.column_kind == Column::kPrimaryKey) id_ = &fields_[i];
      stored_.push_back(&fields_[i]);
      spec_.columns.push_back({f.column, f.type, f.column_kind == Column::kUnique,
                               f.column_kind == Column::kPrimaryKey});
    }
  }
  FieldTable(const FieldTable&) = delete;
  FieldTable& operator=(const FieldTable&) = delete;

  const std::string& name() const { return spec_.name; }
  const TableSpec& spec() const { return spec_; }
  const std::vector<Field<T>>& fields() const { return fields_; }
  /// The stored fields, in the order of spec().columns.
  const std::vector<const Field<T>*>& stored() const { return stored_; }
  /// The primary key field "Id", or null for a type that is never stored.
  const Field<T>* id() const { return id_; }

 private:
  std::vector<Field<T>> fields_;
  std::vector<const Field<T>*> stored_;
  const Field<T>* id_ = nullptr;
  TableSpec spec_;
};

/// A type described by a field table.
template <class T>
concept Record = requires {
  { T::Table() } -> std::same_as<const FieldTable<T>&>;
};

/// A record type that can be kept in a table: one with the primary key Id.
template <class T>
concept StoredRecord = Record<T> && requires(T r) {
  { r.Id } -> std::convertible_to<int64_t>;
};

/// Records are handed around by reference.
template <class T>
using Refs = std::vector<std::shared_ptr<T>>;

/// The record as a JSON object with every field's key.
template <Record T>
nlohmann::json ToJson(const T& r) {
  nlohmann::json out = nlohmann::json::object();
  for (const Field<T>& f : T::Table().fields())
    f.ToJson(r, out);
  return out;
}

/// For nlohmann::json's own conversions (found by argument lookup).
template <Record T>
void to_json(nlohmann::json& out, const T& r) {
  out = ToJson(r);
}

/// Reads a JSON object into `r`: absent keys leave their fields as they
/// are, unknown keys are ignored; a value of the wrong kind fails.
template <Record T>
Status FromJson(const nlohmann::json& in, T& r) {
  if (!in.is_object()) return Status::Error("expected a JSON object, got " + in.dump());
  try {
    for (const Field<T>& f : T::Table().fields())
      f.FromJson(in, r);
  } catch (const nlohmann::json::exception& e) {
    return Status::Error(e.what());
  }
  return Status();
}

/// A list of records as a JSON array; null entries are written as null.
template <Record T>
nlohmann::json ToJson(const Refs<T>& list) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : list)
    out.push_back(r ? ToJson(*r) : nlohmann::json());
  return out;
}

}  // namespace quillet
