// What the database keeps beside the media table so that the library's
// lists stay quick with a million records. Each part is kept in step with
// the table by triggers, inside the transaction of the statement that
// changes it, whoever runs that statement:
//   - indexes for the lists' orders and conditions (type and date; type,
//     folder and date);
//   - media_group: per type, folder, country and city, how many media
//     there are and the earliest date taken; it answers the folder tree;
//   - media_folder: the same per type and folder only, a few hundred rows
//     whatever the library's size, for the lists' conditions and counts;
//   - media_search (SQLite only): a trigram full-text index of name, make,
//     model and address, which narrows a search to the rows holding every
//     three-letter piece of the text (rows only, no positions: the index
//     stays a fraction of the table's size, and the search's own test
//     decides among the rows);
//   - media_change and media_stamp: the ids of photos whose type, date or
//     picture hash changed, numbered in the order of the transactions that
//     changed them, so a list of picture hashes kept in memory can catch up
//     by reading only those.
// A library made by an earlier version gets them once, at its first start,
// with its progress in the log.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/status.h"
#include "data/db.h"

namespace quillet {

/// Which parts a library has; a part that could not be made (a MySQL user
/// without the right to make triggers) is left out and the lists read the
/// media table as they would without it.
struct MediaIndexes {
  bool groups = false;
  bool search = false;
  bool changes = false;
};

/// Makes what is missing of the parts above and fills it from the media
/// table, once; a start that finds them complete only checks that they are
/// there. Any thread, but nothing else may write the media table meanwhile
/// (the program calls it at start).
MediaIndexes PrepareMediaIndexes(Session& s);

/// SQLite: samples the media table's indexes again, so the query planner
/// knows which conditions keep few rows (a folder, a rare search text) and
/// which keep most. Quick at any size; done at start and after the jobs
/// that add or remove many media. Nothing on MySQL, which keeps its own.
void RefreshPlanStatistics(Session& s);

/// One change of the change list: its number and the photo it touched.
struct MediaChange {
  int64_t seq = 0;
  int64_t id = 0;
};

/// The number of the latest change (0 before any).
Result<int64_t> LatestMediaChange(Session& s);
/// The changes after `after`, in order, at most `limit` of them.
Result<std::vector<MediaChange>> MediaChangesAfter(Session& s, int64_t after, int64_t limit);
/// Forgets the changes up to and including `upto`.
Status ForgetMediaChanges(Session& s, int64_t upto);

}  // namespace quillet
