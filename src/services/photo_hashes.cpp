#include "services/photo_hashes.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "base/log.h"
#include "data/record.h"
#include "data/uint64.h"
#include "services/media_index.h"

namespace quillet {

namespace {

// More changes than this, and reading every photo again is quicker.
constexpr size_t kMostChanges = 50000;
// Changes kept behind the latest one applied, for other readers.
constexpr int64_t kKeptChanges = 10000;
// Ids per statement when changed photos are read.
constexpr size_t kIdsPerRead = 500;

// A date of the form "YYYY-MM-DD hh:mm:ss" as its fourteen digits plus one,
// which orders as the text does; 0 for the empty text; none otherwise.
std::optional<uint64_t> TakenKey(std::string_view t) {
  if (t.empty()) return 0;
  if (t.size() != 19) return std::nullopt;
  uint64_t key = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const bool separator = i == 4 || i == 7 || i == 10 || i == 13 || i == 16;
    if (separator) {
      if (t[i] != (i == 10 ? ' ' : i < 10 ? '-' : ':')) return std::nullopt;
      continue;
    }
    if (t[i] < '0' || t[i] > '9') return std::nullopt;
    key = key * 10 + static_cast<uint64_t>(t[i] - '0');
  }
  return key + 1;
}

bool NewerFirst(const auto& a, const auto& b) {
  return a.taken != b.taken ? a.taken > b.taken : a.id > b.id;
}

}  // namespace

namespace {

// One side of a picture as its record gives it (the text read from the
// file); 0 when it gives none.
int64_t SideOf(const Value& v) {
  const std::string text = v.is_null() ? std::string() : v.Text();
  int64_t side = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || side > (int64_t{1} << 24)) return 0;
    side = side * 10 + (c - '0');
  }
  return side;
}

int64_t PixelsOf(const Value& width, const Value& height) {
  return SideOf(width) * SideOf(height);
}

}  // namespace

Result<std::vector<PhotoHashes::Entry>> PhotoHashes::Read(const std::string& where,
                                                          std::span<const Value> values,
                                                          bool& regular) {
  auto rows = s_->Query(
      "SELECT id, datetime_original, image_hash, width, height FROM media WHERE type = 'Image'" +
          where,
      values);
  if (!rows.ok()) return rows.status();
  std::vector<Entry> out;
  out.reserve(rows->rows.size());
  for (const auto& row : rows->rows) {
    Entry e{};
    if (Status st = detail::ReadInt(row[0], e.id); !st.ok()) return st;
    const auto taken = TakenKey(row[1].is_null() ? std::string() : row[1].Text());
    if (!taken) regular = false;
    e.taken = taken.value_or(0);
    Uint64 hash;
    if (Status st = hash.FromDb(row[2]); !st.ok()) return st;
    e.hash = hash.value;
    e.pixels = PixelsOf(row[3], row[4]);
    out.push_back(e);
  }
  return out;
}

Status PhotoHashes::LoadAll() {
  // The latest change first: whatever changes during the read comes after
  // it and is caught up with next time.
  int64_t latest = -1;
  if (changes_) {
    auto stamp = LatestMediaChange(*s_);
    if (stamp.ok()) latest = *stamp;
  }
  bool regular = true;
  auto read = Read("", {}, regular);
  if (!read.ok()) return read.status();
  entries_ = std::move(read).value();
  std::sort(entries_.begin(), entries_.end(), NewerFirst<Entry, Entry>);
  regular_ = regular;
  seen_ = latest;
  Publish();
  return Status();
}

Status PhotoHashes::CatchUp(int64_t latest) {
  std::unordered_set<int64_t> changed;
  int64_t upto = seen_;
  while (upto < latest) {
    auto slice = MediaChangesAfter(*s_, upto, 10000);
    if (!slice.ok()) return slice.status();
    // A gap: another reader forgot changes this one had not read.
    if (slice->empty() || slice->front().seq != upto + 1) return LoadAll();
    for (const MediaChange& c : *slice)
      changed.insert(c.id);
    upto = slice->back().seq;
    if (changed.size() > kMostChanges) return LoadAll();
  }

  // The changed photos as they are now; those gone or no longer photos
  // are simply not read back.
  std::vector<int64_t> ids(changed.begin(), changed.end());
  std::vector<Entry> fresh;
  bool regular = regular_;
  for (size_t i = 0; i < ids.size(); i += kIdsPerRead) {
    const size_t n = std::min(kIdsPerRead, ids.size() - i);
    std::string where = " AND id IN (";
    std::vector<Value> values;
    for (size_t k = 0; k < n; ++k) {
      where += k == 0 ? "?" : ", ?";
      values.emplace_back(ids[i + k]);
    }
    where += ")";
    auto read = Read(where, values, regular);
    if (!read.ok()) return read.status();
    fresh.insert(fresh.end(), read->begin(), read->end());
  }
  std::sort(fresh.begin(), fresh.end(), NewerFirst<Entry, Entry>);

  std::vector<Entry> merged;
  merged.reserve(entries_.size() + fresh.size());
  auto kept = entries_.begin();
  auto add = fresh.begin();
  while (kept != entries_.end() || add != fresh.end()) {
    if (kept != entries_.end() && changed.contains(kept->id)) {
      ++kept;
    } else if (add == fresh.end() || (kept != entries_.end() && NewerFirst(*kept, *add))) {
      merged.push_back(*kept++);
    } else {
      merged.push_back(*add++);
    }
  }
  entries_ = std::move(merged);
  regular_ = regular;
  seen_ = upto;
  Publish();
  if (seen_ > kKeptChanges) {
    if (Status st = ForgetMediaChanges(*s_, seen_ - kKeptChanges); !st.ok()) {
      LogWarn("old changes of the media table stay", {{"error", st.message()}});
    }
  }
  return Status();
}

void PhotoHashes::Publish() {
  auto list = std::make_shared<List>();
  list->ids.reserve(entries_.size());
  list->hashes.reserve(entries_.size());
  for (const Entry& e : entries_) {
    list->ids.push_back(e.id);
    list->hashes.push_back(e.hash);
    list->pixels.push_back(e.pixels);
  }
  list_ = std::move(list);
}

Result<std::shared_ptr<const PhotoHashes::List>> PhotoHashes::ListInDatabaseOrder() {
  auto rows = s_->Query(
      "SELECT id, image_hash, width, height FROM media WHERE type = 'Image' "
      "ORDER BY datetime_original DESC, id DESC");
  if (!rows.ok()) return rows.status();
  auto list = std::make_shared<List>();
  for (const auto& row : rows->rows) {
    int64_t id = 0;
    if (Status st = detail::ReadInt(row[0], id); !st.ok()) return st;
    Uint64 hash;
    if (Status st = hash.FromDb(row[1]); !st.ok()) return st;
    list->ids.push_back(id);
    list->hashes.push_back(hash.value);
    list->pixels.push_back(PixelsOf(row[2], row[3]));
  }
  return std::shared_ptr<const List>(std::move(list));
}

Result<std::shared_ptr<const PhotoHashes::List>> PhotoHashes::Current() {
  std::lock_guard lock(mu_);
  Status st;
  if (!changes_ || seen_ < 0) {
    st = LoadAll();
  } else if (auto latest = LatestMediaChange(*s_); !latest.ok()) {
    st = LoadAll();
  } else if (*latest != seen_) {
    st = *latest < seen_ ? LoadAll() : CatchUp(*latest);
  }
  if (!st.ok()) {
    seen_ = -1;
    return st;
  }
  // Dates the program did not write order as their texts do, which the
  // database knows.
  if (!regular_) return ListInDatabaseOrder();
  return list_;
}

}  // namespace quillet
