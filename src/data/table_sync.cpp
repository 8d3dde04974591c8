/*
 * Brings a database table in line with a TableSpec through the session's driver. A missing table
 * is created together with its unique indexes. An existing table gets its missing columns added,
 * its type mismatches passed to the driver together, and its missing unique indexes created. Any
 * failure returns at once; steps already executed stay done.
 */
#include "data/table_sync.h"

#include <algorithm>
#include <vector>

#include "data/db_driver.h"

namespace quillet {

namespace {

Status CreateIndex(Session& s, const TableSpec& table, const ColumnSpec& c) {
  auto r = s.Exec("CREATE UNIQUE INDEX " + Quote(IndexName(table.name, c.name)) + " ON " +
                  Quote(table.name) + " (" + Quote(c.name) + ")");
  return r.status();
}

}  // namespace

Status SyncTable(Session& s, const TableSpec& table) {
  Driver& driver = s.db().driver();
  auto described = driver.Describe(s, table.name);
  if (!described.ok()) return described.status();

  // Describe succeeding with no value means the table does not exist yet.
  if (!described->has_value()) {
    if (auto r = s.Exec(driver.CreateTableSql(table)); !r.ok()) return r.status();
    for (const ColumnSpec& c : table.columns) {
      if (!c.unique) continue;
      if (Status st = CreateIndex(s, table, c); !st.ok()) return st;
    }
    return Status();
  }

  const TableInfo& info = **described;
  // Columns whose type differs are collected and handed over in one AlterColumns call, after every
  // missing column has been added.
  std::vector<const ColumnSpec*> changed;
  for (const ColumnSpec& c : table.columns) {
    const TableInfo::Column* have = info.Find(c.name);
    if (have == nullptr) {
      auto r = s.Exec("ALTER TABLE " + Quote(table.name) + " ADD COLUMN " + driver.ColumnDef(c));
      if (!r.ok()) return r.status();
    } else if (have->type != driver.ColumnType(c.type)) {
      changed.push_back(&c);
    }
  }
  if (!changed.empty()) {
    if (Status st = driver.AlterColumns(s, table, info, changed); !st.ok()) return st;
  }
  for (const ColumnSpec& c : table.columns) {
    if (!c.unique) continue;
    const std::string index = IndexName(table.name, c.name);
    // An index is recognised only by its name as Describe lists it, so a unique index of another
    // name on the same column does not count.
    if (std::find(info.indexes.begin(), info.indexes.end(), index) != info.indexes.end()) continue;
    if (Status st = CreateIndex(s, table, c); !st.ok()) return st;
  }
  return Status();
}

}  // namespace quillet
