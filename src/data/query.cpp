#include "data/query.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "base/text.h"
#include "data/db_driver.h"

namespace quillet {

namespace {

constexpr int64_t kNoLimit = std::numeric_limits<int64_t>::max();

bool HasAndOr(std::string_view cond) {
  const std::string lower = ToLower(cond);
  return lower.find(" and ") != std::string::npos || lower.find(" or ") != std::string::npos;
}

int64_t Offset(int64_t size, int64_t page) {
  if (size <= 0 || page <= 1) return 0;
  int64_t offset = 0;
  if (__builtin_mul_overflow(size, page - 1, &offset)) return kNoLimit;
  return offset;
}

}  // namespace

std::vector<nlohmann::json> Args::KeyParts() const {
  std::vector<nlohmann::json> parts;
  if (map_ != nullptr) parts.emplace_back(map_->dump());
  for (const Cond& c : conds_) {
    parts.emplace_back(c.text);
    for (const Value& v : c.values)
      parts.emplace_back(v.Text());
  }
  if (!order_.empty()) parts.emplace_back("order by " + order_);
  return parts;
}

int64_t WholeNumber(const nlohmann::json& v) {
  // Unsigned first: nlohmann counts an unsigned number as an integer too.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    return u > static_cast<uint64_t>(kNoLimit) ? kNoLimit : static_cast<int64_t>(u);
  }
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number_float()) {
    const double d = std::trunc(v.get<double>());
    if (!(std::fabs(d) < 0x1p63)) return 0;
    return static_cast<int64_t>(d);
  }
  if (v.is_string()) {
    std::string_view s = v.get_ref<const std::string&>();
    if (s.starts_with('+')) s.remove_prefix(1);
    int64_t n = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), n);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return n;
  }
  return 0;
}

Result<std::string> CheckOrdering(const TableSpec& table, std::string_view ordering) {
  const auto invalid = [&] {
    return Result<std::string>::Error("invalid order \"" + std::string(ordering) + "\"");
  };
  if (ordering.find_first_not_of(" \t") == std::string_view::npos) return std::string();
  std::string out;
  size_t start = 0;
  for (;;) {
    const size_t comma = ordering.find(',', start);
    const std::string_view item = ordering.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::vector<std::string> words = Split(item, " \t");
    if (words.empty() || words.size() > 2) return invalid();
    if (table.Find(words[0]) == nullptr) return invalid();
    if (!out.empty()) out += ", ";
    out += Quote(words[0]);
    if (words.size() == 2) {
      const std::string dir = ToLower(words[1]);
      if (dir != "asc" && dir != "desc") return invalid();
      out += " " + dir;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

Result<QuerySpec> MakeQuery(const TableSpec& table, const Args& args) {
  QuerySpec q;
  nlohmann::json* map = args.map();
  if (map != nullptr && !map->is_null() && !map->is_object()) {
    return Result<QuerySpec>::Error("conditions must be an object");
  }
  if (map != nullptr && map->is_object()) {
    // Check everything before anything is taken out of the map.
    std::string contains;
    std::vector<Value> patterns;
    for (const auto& [key, value] : map->items()) {
      if (key == "size" || key == "page") continue;
      if (key == "order") {
        auto order = CheckOrdering(table, TextForm(value));
        if (!order.ok()) return order.status();
        q.order = std::move(order).value();
        continue;
      }
      if (table.Find(key) == nullptr) {
        return Result<QuerySpec>::Error("unknown column \"" + key + "\"");
      }
      if (!contains.empty()) contains += " and ";
      contains += Quote(key) + " like ?";
      patterns.emplace_back("%" + TextForm(value) + "%");
    }
    const bool has_size = map->contains("size");
    const int64_t size = has_size ? WholeNumber((*map)["size"]) : 0;
    const int64_t page = map->contains("page") ? WholeNumber((*map)["page"]) : 0;
    if (has_size && size >= 0) q.limit = size;
    if (const int64_t offset = Offset(size, page); offset > 0) q.offset = offset;
    if (!contains.empty()) {
      q.conds.push_back(std::move(contains));
      q.values = std::move(patterns);
    }
    map->clear();  // every key is consumed
  }
  for (const Cond& c : args.conds()) {
    q.conds.push_back(c.text);
    q.values.insert(q.values.end(), c.values.begin(), c.values.end());
  }
  if (!args.order().empty()) {
    if (!q.order.empty()) q.order += ", ";
    q.order += args.order();
  }
  return q;
}

std::string QuerySpec::WhereSql() const {
  if (conds.empty()) return "";
  if (conds.size() == 1) return " WHERE " + conds[0];
  std::string sql = " WHERE ";
  for (size_t i = 0; i < conds.size(); ++i) {
    if (i > 0) sql += " AND ";
    sql += HasAndOr(conds[i]) ? "(" + conds[i] + ")" : conds[i];
  }
  return sql;
}

std::string QuerySpec::TailSql(std::vector<Value>& out) const {
  std::string sql;
  if (!group.empty()) sql += " GROUP BY " + group;
  if (!order.empty()) sql += " ORDER BY " + order;
  if (limit || offset) {
    sql += " LIMIT ?";
    out.emplace_back(limit ? *limit : kNoLimit);
  }
  if (offset) {
    sql += " OFFSET ?";
    out.emplace_back(*offset);
  }
  return sql;
}

std::string ColumnList(const TableSpec& table) {
  std::string list;
  for (const ColumnSpec& c : table.columns) {
    if (!list.empty()) list += ", ";
    list += Quote(c.name);
  }
  return list;
}

}  // namespace quillet
