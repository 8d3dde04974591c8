/*
 * Keeps tables derived from the media table current through triggers: per-group counts with each
 * group's earliest date (media_group), per-folder counts (media_folder), on SQLite a trigram
 * full-text index (media_search), and a numbered log of image changes (media_stamp, media_change).
 * PrepareMediaIndexes runs at start; when Complete finds an object or the stamp row missing, Build
 * drops everything, recreates the schema, fills it from the existing rows and writes the stamp row
 * last. Change readers take the current number from LatestMediaChange, page through
 * MediaChangesAfter and trim with ForgetMediaChanges.
 */
#include "services/media_index.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <string_view>

#include "base/log.h"
#include "base/text.h"
#include "data/db_driver.h"
#include "data/record.h"

namespace quillet {

namespace {

// The group of a row: `row` is "old" or "new".
std::string GroupOf(std::string_view row) {
  // GroupOf("old") gives "type = old.type AND dir = old.dir AND country = old.country AND city =
  // old.city". The bare column names bind to whichever table the surrounding statement reads or
  // updates.
  const std::string r(row);
  return "type = " + r + ".type AND dir = " + r + ".dir AND country = " + r +
         ".country AND city = " + r + ".city";
}

// Statements that count the row `row` into its group; `sqlite` picks the
// dialect of the upsert.
std::string JoinGroup(std::string_view row, bool sqlite) {
  const std::string r(row);
  // The first row of a group inserts n = 1 with its own date; later rows add 1 and keep the
  // smaller date. For example, rows dated "2021-05" and then "2020-03" leave first_taken
  // "2020-03", because text compares character by character.
  std::string sql = "INSERT INTO media_group (type, dir, country, city, first_taken, n) VALUES (" +
                    r + ".type, " + r + ".dir, " + r + ".country, " + r + ".city, " + r +
                    ".datetime_original, 1)";
  // SQLite's upsert names the primary key columns and reads the proposed row through excluded;
  // MySQL's fires on any duplicate key and reads it through VALUES().
  sql += sqlite ? " ON CONFLICT (type, dir, country, city) DO UPDATE SET n = n + 1, "
                  "first_taken = min(first_taken, excluded.first_taken);"
                : " ON DUPLICATE KEY UPDATE n = n + 1, "
                  "first_taken = LEAST(first_taken, VALUES(first_taken));";
  // Folder counts are kept with the same upsert on (type, dir), outside any group.
  sql += " INSERT INTO media_folder (type, dir, n) VALUES (" + r + ".type, " + r + ".dir, 1)";
  sql += sqlite ? " ON CONFLICT (type, dir) DO UPDATE SET n = n + 1;"
                : " ON DUPLICATE KEY UPDATE n = n + 1;";
  return sql;
}

// Statements that count the row `row` out of its group: the group goes
// when it is empty, and its earliest date is looked up again when the row
// held it (through the index on type, folder and date).
std::string LeaveGroup(std::string_view row) {
  const std::string r(row);
  const std::string group = GroupOf(row);
  // The steps run in this order: decrement, drop the group at zero, and then recompute first_taken
  // only where the leaving row held it. Because the triggers run AFTER the change, the min is
  // taken over the rows that remain, and coalesce gives '' when none match.
  return "UPDATE media_group SET n = n - 1 WHERE " + group +
         ";"
         " DELETE FROM media_group WHERE " +
         group +
         " AND n <= 0;"
         " UPDATE media_group SET first_taken = coalesce((SELECT min(datetime_original) FROM "
         "media WHERE " +
         group + "), '') WHERE " + group + " AND first_taken = " + r +
         ".datetime_original;"
         " UPDATE media_folder SET n = n - 1 WHERE type = " +
         r + ".type AND dir = " + r +
         ".dir;"
         " DELETE FROM media_folder WHERE type = " +
         r + ".type AND dir = " + r + ".dir AND n <= 0;";
}

// Statements that number a change of the photo `id` (an expression).
std::string NoteChange(std::string_view id, std::string_view when = "") {
  // The stamp is raised first and the change is logged with the new value, so a stamp at 7 logs
  // seq 8. `when` guards both statements. The single stamp row Build writes starts at 0, so the
  // first change gets seq 1.
  const std::string where = when.empty() ? "" : " WHERE " + std::string(when);
  return "UPDATE media_stamp SET n = n + 1" + where +
         ";"
         " INSERT INTO media_change (seq, media_id) SELECT n, " +
         std::string(id) + " FROM media_stamp" + where + ";";
}

struct Object {
  const char* name;
  const char* kind;  // "table", "trigger", "index"
};

// Everything the parts are made of, in the order they are dropped.
constexpr Object kObjects[] = {
    {"media_group_insert", "trigger"},  {"media_group_delete", "trigger"},
    {"media_group_update", "trigger"},  {"media_search_insert", "trigger"},
    {"media_search_delete", "trigger"}, {"media_search_update", "trigger"},
    {"media_change_insert", "trigger"}, {"media_change_delete", "trigger"},
    {"media_change_update", "trigger"}, {"media_group", "table"},
    {"media_group_tree", "index"},      {"media_folder", "table"},
    {"media_search", "table"},          {"media_change", "table"},
    {"media_stamp", "table"},
};

// These are plain indexes on media itself, made with IF NOT EXISTS on every start and kept out of
// kObjects, so a rebuild never drops them.
constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS idx_media_type_taken ON media (type, datetime_original, id)",
    "CREATE INDEX IF NOT EXISTS idx_media_type_dir_taken ON media "
    "(type, dir, datetime_original, id)",
};

// The folder tree reads a type's groups in the order of their first dates.
constexpr const char* kGroupTree =
    "CREATE INDEX media_group_tree ON media_group (type, first_taken, dir, country, city)";

std::vector<std::string> SqliteParts() {
  // IS NOT compares NULLs as values, so the update trigger moves a row between groups only when a
  // grouping column or its date really changed.
  const std::string group_update_when =
      "old.type IS NOT new.type OR old.dir IS NOT new.dir OR old.country IS NOT new.country OR "
      "old.city IS NOT new.city OR old.datetime_original IS NOT new.datetime_original";
  // media_search is an external-content FTS5 table over media with rowid equal to media.id.
  // Removing a row goes through the 'delete' command with the old values, which must be the values
  // that were indexed.
  return {
      "CREATE TABLE media_group (type text NOT NULL, dir text NOT NULL, country text NOT NULL, "
      "city text NOT NULL, first_taken text NOT NULL, n integer NOT NULL, "
      "PRIMARY KEY (type, dir, country, city))",
      kGroupTree,
      "CREATE TABLE media_folder (type text NOT NULL, dir text NOT NULL, n integer NOT NULL, "
      "PRIMARY KEY (type, dir))",
      "CREATE TRIGGER media_group_insert AFTER INSERT ON media BEGIN " + JoinGroup("new", true) +
          " END",
      "CREATE TRIGGER media_group_delete AFTER DELETE ON media BEGIN " + LeaveGroup("old") + " END",
      "CREATE TRIGGER media_group_update AFTER UPDATE OF type, dir, country, city, "
      "datetime_original ON media WHEN " +
          group_update_when + " BEGIN " + LeaveGroup("old") + " " + JoinGroup("new", true) + " END",
      "CREATE VIRTUAL TABLE media_search USING fts5 (name, make, model, addr, "
      "content = 'media', content_rowid = 'id', tokenize = 'trigram', detail = 'none')",
      "CREATE TRIGGER media_search_insert AFTER INSERT ON media BEGIN "
      "INSERT INTO media_search (rowid, name, make, model, addr) "
      "VALUES (new.id, new.name, new.make, new.model, new.addr); END",
      "CREATE TRIGGER media_search_delete AFTER DELETE ON media BEGIN "
      "INSERT INTO media_search (media_search, rowid, name, make, model, addr) "
      "VALUES ('delete', old.id, old.name, old.make, old.model, old.addr); END",
      "CREATE TRIGGER media_search_update AFTER UPDATE OF id, name, make, model, addr ON media "
      "BEGIN "
      "INSERT INTO media_search (media_search, rowid, name, make, model, addr) "
      "VALUES ('delete', old.id, old.name, old.make, old.model, old.addr); "
      "INSERT INTO media_search (rowid, name, make, model, addr) "
      "VALUES (new.id, new.name, new.make, new.model, new.addr); END",
      "CREATE TABLE media_stamp (id integer NOT NULL PRIMARY KEY, n integer NOT NULL)",
      "CREATE TABLE media_change (seq integer NOT NULL PRIMARY KEY, media_id integer NOT NULL)",
      "CREATE TRIGGER media_change_insert AFTER INSERT ON media WHEN new.type = 'Image' BEGIN " +
          NoteChange("new.id") + " END",
      "CREATE TRIGGER media_change_delete AFTER DELETE ON media WHEN old.type = 'Image' BEGIN " +
          NoteChange("old.id") + " END",
      "CREATE TRIGGER media_change_update AFTER UPDATE OF id, type, datetime_original, image_hash "
      "ON media WHEN old.type = 'Image' OR new.type = 'Image' BEGIN " +
          NoteChange("old.id") + " " + NoteChange("new.id", "old.id <> new.id") + " END",
  };
}

std::vector<std::string> MysqlParts() {
  // <=> is MySQL's NULL-safe equality; the negation is true when any grouping column or the date
  // differs.
  const std::string group_changed =
      "NOT (OLD.type <=> NEW.type AND OLD.dir <=> NEW.dir AND OLD.country <=> NEW.country AND "
      "OLD.city <=> NEW.city AND OLD.datetime_original <=> NEW.datetime_original)";
  // MySQL triggers take no WHEN clause, so each condition moves into an IF block, and there is no
  // media_search on this side.
  const std::string change_changed =
      "(OLD.type = 'Image' OR NEW.type = 'Image') AND NOT (OLD.id <=> NEW.id AND OLD.type <=> "
      "NEW.type AND OLD.datetime_original <=> NEW.datetime_original AND OLD.image_hash <=> "
      "NEW.image_hash)";
  return {
      "CREATE TABLE media_group (type varchar(100) NOT NULL, dir varchar(100) NOT NULL, "
      "country varchar(100) NOT NULL, city varchar(100) NOT NULL, "
      "first_taken varchar(100) NOT NULL, n bigint NOT NULL, "
      "PRIMARY KEY (type, dir, country, city))",
      kGroupTree,
      "CREATE TABLE media_folder (type varchar(100) NOT NULL, dir varchar(100) NOT NULL, "
      "n bigint NOT NULL, PRIMARY KEY (type, dir))",
      "CREATE TRIGGER media_group_insert AFTER INSERT ON media FOR EACH ROW BEGIN " +
          JoinGroup("NEW", false) + " END",
      "CREATE TRIGGER media_group_delete AFTER DELETE ON media FOR EACH ROW BEGIN " +
          LeaveGroup("OLD") + " END",
      "CREATE TRIGGER media_group_update AFTER UPDATE ON media FOR EACH ROW BEGIN IF " +
          group_changed + " THEN " + LeaveGroup("OLD") + " " + JoinGroup("NEW", false) +
          " END IF; END",
      "CREATE TABLE media_stamp (id bigint NOT NULL PRIMARY KEY, n bigint NOT NULL)",
      "CREATE TABLE media_change (seq bigint NOT NULL PRIMARY KEY, media_id bigint NOT NULL)",
      "CREATE TRIGGER media_change_insert AFTER INSERT ON media FOR EACH ROW BEGIN "
      "IF NEW.type = 'Image' THEN " +
          NoteChange("NEW.id") + " END IF; END",
      "CREATE TRIGGER media_change_delete AFTER DELETE ON media FOR EACH ROW BEGIN "
      "IF OLD.type = 'Image' THEN " +
          NoteChange("OLD.id") + " END IF; END",
      "CREATE TRIGGER media_change_update AFTER UPDATE ON media FOR EACH ROW BEGIN IF " +
          change_changed + " THEN " + NoteChange("OLD.id") + " IF OLD.id <> NEW.id THEN " +
          NoteChange("NEW.id") + " END IF; END IF; END",
  };
}

// The first column of the first row is read as an integer; a failed query, no rows or an
// unreadable value all give -1, while a count of zero gives 0.
int64_t Number(const Result<Rows>& rows) {
  if (!rows.ok() || rows->rows.empty() || rows->rows[0].empty()) return -1;
  int64_t n = -1;
  return detail::ReadInt(rows->rows[0][0], n).ok() ? n : -1;
}

// The names of our objects the database has.
Result<std::vector<std::string>> Present(Session& s, bool sqlite) {
  std::vector<std::string> names;
  if (sqlite) {
    // The escaped underscore matches a literal "media_" prefix; sqlite_master lists tables,
    // indexes and triggers alike.
    auto rows = s.Query("SELECT name FROM sqlite_master WHERE name LIKE 'media\\_%' ESCAPE '\\'");
    if (!rows.ok()) return rows.status();
    for (const auto& row : rows->rows)
      names.push_back(row[0].Text());
    return names;
  }
  // The three queries gather table, trigger and index names of the current database into one list.
  for (const char* sql :
       {"SELECT TABLE_NAME FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE()",
        "SELECT TRIGGER_NAME FROM information_schema.TRIGGERS WHERE TRIGGER_SCHEMA = DATABASE()",
        "SELECT DISTINCT INDEX_NAME FROM information_schema.STATISTICS "
        "WHERE TABLE_SCHEMA = DATABASE()"}) {
    auto rows = s.Query(sql);
    if (!rows.ok()) return rows.status();
    for (const auto& row : rows->rows)
      names.push_back(row[0].Text());
  }
  return names;
}

// A failure to list the names counts as incomplete, which leads to a rebuild. On MySQL the
// media_search entries are not required.
bool Complete(Session& s, bool sqlite) {
  auto present = Present(s, sqlite);
  if (!present.ok()) return false;
  for (const Object& o : kObjects) {
    if (!sqlite && std::string_view(o.name).starts_with("media_search")) continue;
    if (std::find(present->begin(), present->end(), o.name) == present->end()) return false;
  }
  // The stamp's row is written last: without it the filling was cut off.
  return Number(s.Query("SELECT count(*) FROM media_stamp")) == 1;
}

void DropAll(Session& s) {
  for (const Object& o : kObjects) {
    // The index is never dropped by name: dropping media_group removes it.
    if (std::string_view(o.kind) == "index") continue;  // goes with its table
    (void)s.Exec(std::string("DROP ") +
                 (std::string_view(o.kind) == "trigger" ? "TRIGGER" : "TABLE") + " IF EXISTS " +
                 o.name);
  }
}

// Fills the search index from the media table a slice at a time, saying
// how far it is.
Status FillSearch(Session& s, int64_t total) {
  // Keyset slices: each pass finds the highest id and the count among the next 50000 ids above
  // `last`, then indexes that id range. With ids 1 to 120000, the passes end at 50000, 100000 and
  // 120000, and a fourth pass counts 0 and stops. `total` only feeds the log and may be -1.
  constexpr int64_t kSlice = 50000;
  // The minimum int64 lies below every id, so the first slice starts at the lowest id.
  int64_t last = std::numeric_limits<int64_t>::min();
  int64_t done = 0;
  for (;;) {
    auto upto = s.Query(
        "SELECT max(id), count(*) FROM (SELECT id FROM media WHERE id > ? ORDER BY id LIMIT ?)",
        std::vector<Value>{Value(last), Value(kSlice)});
    if (!upto.ok()) return upto.status();
    int64_t count = 0;
    if (upto->rows.empty() || upto->rows[0][1].is_null() ||
        !detail::ReadInt(upto->rows[0][1], count).ok() || count == 0) {
      return Status();
    }
    int64_t high = 0;
    if (Status st = detail::ReadInt(upto->rows[0][0], high); !st.ok()) return st;
    auto filled = s.Exec(
        "INSERT INTO media_search (rowid, name, make, model, addr) "
        "SELECT id, name, make, model, addr FROM media WHERE id > ? AND id <= ?",
        std::vector<Value>{Value(last), Value(high)});
    if (!filled.ok()) return filled.status();
    last = high;
    done += count;
    LogInfo("building the search index",
            {{"done", std::to_string(done)}, {"of", std::to_string(total)}});
  }
}

Status Build(Session& s, bool sqlite) {
  // Number yields -1 when the count cannot be read; the value is used only in log lines.
  const int64_t total = Number(s.Query("SELECT count(*) FROM media"));
  LogInfo("making the library's indexes", {{"records", std::to_string(total)}});
  const auto started = std::chrono::steady_clock::now();
  DropAll(s);
  // Every object is created before any filling, so a failed create stops Build before the stamp
  // row is written.
  for (const std::string& sql : sqlite ? SqliteParts() : MysqlParts()) {
    if (auto r = s.Exec(sql); !r.ok()) return r.status();
  }
  if (auto r =
          s.Exec("INSERT INTO media_group (type, dir, country, city, first_taken, n) "
                 "SELECT type, dir, country, city, min(datetime_original), count(*) FROM media "
                 "GROUP BY type, dir, country, city");
      !r.ok()) {
    return r.status();
  }
  // Folder counts are summed from the group counts just written, which matches what the triggers
  // keep up afterwards.
  if (auto r = s.Exec("INSERT INTO media_folder (type, dir, n) "
                      "SELECT type, dir, sum(n) FROM media_group GROUP BY type, dir");
      !r.ok()) {
    return r.status();
  }
  if (sqlite) {
    if (Status st = FillSearch(s, total); !st.ok()) return st;
  }
  // This row comes last, and Complete treats its presence as proof that the whole build finished.
  if (auto r = s.Exec("INSERT INTO media_stamp (id, n) VALUES (1, 0)"); !r.ok()) return r.status();
  const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started);
  LogInfo("the library's indexes are made", {{"seconds", FixedText(took.count(), 1)}});
  return Status();
}

}  // namespace

MediaIndexes PrepareMediaIndexes(Session& s) {
  // Any driver not named "sqlite" is taken as MySQL.
  const bool sqlite = s.db().driver().name() == "sqlite";
  for (const char* sql : kIndexes) {
    // A failed plain index is only logged and does not stop the derived tables from being
    // prepared.
    if (auto r = s.Exec(sql); !r.ok()) {
      LogWarn("an index of the media table cannot be made", {{"error", r.message()}});
    }
  }
  MediaIndexes made{true, sqlite, true};
  if (Complete(s, sqlite)) {
    // Statistics are refreshed on every SQLite start, even when nothing was built.
    if (sqlite) RefreshPlanStatistics(s);
    return made;
  }
  // SQLite makes and fills everything in one transaction, so a start cut
  // off halfway leaves nothing; MySQL commits each table and trigger as it
  // is made, and the stamp's row, written last, says the work is whole.
  const Status built = sqlite ? s.Trans([](Tx& tx) { return Build(tx, true); }) : Build(s, false);
  if (!built.ok()) {
    LogWarn("the library's indexes cannot be made; lists read the whole media table",
            {{"error", built.message()}});
    // MySQL keeps whatever was created before the failure, so every object is dropped and the next
    // start finds an incomplete set and rebuilds; a failure returns a default-constructed
    // MediaIndexes.
    if (!sqlite) DropAll(s);
    return {};
  }
  if (sqlite) RefreshPlanStatistics(s);
  return made;
}

void RefreshPlanStatistics(Session& s) {
  // On other drivers this returns at once without touching the database.
  if (s.db().driver().name() != "sqlite") return;
  // A sample of each index is enough to tell a condition that keeps a few
  // rows from one that keeps most; the limit holds for the connection the
  // transaction runs on.
  const Status st = s.Trans([](Tx& tx) {
    for (const char* sql :
         {"PRAGMA analysis_limit = 1000", "ANALYZE media", "ANALYZE media_group"}) {
      if (auto r = tx.Exec(sql); !r.ok()) return r.status();
    }
    return Status();
  });
  if (!st.ok())
    LogWarn("the statistics of the media table stay as they were", {{"error", st.message()}});
}

// A missing stamp row and an unreadable value both give the "has no row" error, because Number
// returns -1 for either.
Result<int64_t> LatestMediaChange(Session& s) {
  auto rows = s.Query("SELECT n FROM media_stamp");
  if (!rows.ok()) return rows.status();
  const int64_t n = Number(rows);
  if (n < 0) return Result<int64_t>::Error("media_stamp has no row");
  return n;
}

// Returns up to `limit` changes with seq strictly above `after`, ascending. A caller passes the
// last seq it handled and resumes from the last one returned. One unreadable row fails the whole
// call.
Result<std::vector<MediaChange>> MediaChangesAfter(Session& s, int64_t after, int64_t limit) {
  auto rows = s.Query("SELECT seq, media_id FROM media_change WHERE seq > ? ORDER BY seq LIMIT ?",
                      std::vector<Value>{Value(after), Value(limit)});
  if (!rows.ok()) return rows.status();
  std::vector<MediaChange> out;
  out.reserve(rows->rows.size());
  for (const auto& row : rows->rows) {
    MediaChange c;
    if (Status st = detail::ReadInt(row[0], c.seq); !st.ok()) return st;
    if (Status st = detail::ReadInt(row[1], c.id); !st.ok()) return st;
    out.push_back(c);
  }
  return out;
}

// Only the log shrinks: the stamp is not lowered, so later changes keep numbering above `upto`.
Status ForgetMediaChanges(Session& s, int64_t upto) {
  return s.Exec("DELETE FROM media_change WHERE seq <= ?", std::vector<Value>{Value(upto)})
      .status();
}

}  // namespace quillet
