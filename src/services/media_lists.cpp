// The lists of the library: the pages' lists of media, the folder tree and
// the look-alikes. Each answers what reading the media table would; the
// parts media_index.h keeps beside it make them quick.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <unordered_map>

#include "base/log.h"
#include "base/text.h"
#include "data/db_driver.h"
#include "data/query.h"
#include "services/media_svc.h"
#include "services/similar.h"

namespace quillet {

namespace {

using nlohmann::json;

// The identifier ordering that follows the page's `ordering` ("<column>
// [asc|desc], ..."), so that records sharing the ordered values (a burst of
// photos in one second) keep one place and each is on exactly one page: in
// the direction of the first item, descending when none is given, and none
// when the page orders by identifier itself.
std::string IdOrdering(std::string_view ordering) {
  const std::vector<std::string> items = Split(ordering, ",");
  for (const std::string& item : items) {
    const std::vector<std::string> words = Split(item, " \t");
    if (!words.empty() && words[0] == "id") return "";
  }
  const std::vector<std::string> first =
      items.empty() ? std::vector<std::string>() : Split(items[0], " \t");
  const bool ascending = !first.empty() && (first.size() == 1 || ToLower(first[1]) != "desc");
  return Quote("id") + (ascending ? " asc" : " desc");
}

size_t CodePoints(std::string_view text) {
  return static_cast<size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// The full-text query for the rows that hold every three-letter piece of
// `text` (of three letters or more), in any letter case.
std::string Trigrams(std::string_view text) {
  std::vector<size_t> starts;  // where each letter begins
  for (size_t i = 0; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
  }
  starts.push_back(text.size());
  std::vector<std::string> pieces;
  for (size_t k = 0; k + 3 < starts.size(); ++k) {
    std::string piece = "\"";
    for (char c : text.substr(starts[k], starts[k + 3] - starts[k])) {
      piece += c;
      if (c == '"') piece += '"';
    }
    piece += '"';
    if (std::find(pieces.begin(), pieces.end(), piece) == pieces.end()) pieces.push_back(piece);
  }
  std::string query;
  for (const std::string& piece : pieces)
    query += (query.empty() ? "" : " AND ") + piece;
  return query;
}

// The columns whose values media_folder holds, which a containment test
// on them can be decided on.
bool GroupColumn(std::string_view column) {
  return column == "type" || column == "dir";
}

}  // namespace

Result<Page<Media>> MediaSvc::ListMedias(json conditions) const {
  if (!conditions.is_object()) conditions = json::object();
  std::string text;
  if (auto it = conditions.find("fulltext"); it != conditions.end()) {
    if (it->is_string()) text = it->get<std::string>();
    conditions.erase(it);
  }
  const auto order = conditions.find("order");
  const std::string id_ordering = IdOrdering(order == conditions.end() ? "" : TextForm(*order));

  // The conditions as the query layer reads them, which also checks them.
  json checked = conditions;
  if (auto spec = MakeQuery(Media::Table().spec(), Args().Map(checked)); !spec.ok()) {
    return spec.status();
  }

  // Paging and ordering go to the query layer; each containment test is
  // written here, where the ones on a type or a folder can be decided on the
  // few values media_folder holds.
  json paging = json::object();
  std::vector<std::pair<std::string, std::string>> contains;  // column, pattern
  for (const auto& [key, value] : conditions.items()) {
    if (key == "size" || key == "page" || key == "order") {
      paging[key] = value;
    } else {
      contains.emplace_back(key, "%" + TextForm(value) + "%");
    }
  }
  const bool sqlite = data_.session().db().driver().name() == "sqlite";

  // Which values of a type or folder a test takes is decided on the few
  // values media_folder holds: all of them (no test then), none (no media),
  // or some, tested by equality, which an index can take.
  struct Narrowed {
    std::string column;
    std::vector<Value> values;
    double share;  // of all media
  };
  std::vector<Narrowed> narrowed;
  std::vector<Cond> tests;             // the containment tests left as they are
  bool only_groups = indexes_.groups;  // every test is on a type or a folder
  for (const auto& [column, pattern] : contains) {
    if (!indexes_.groups || !GroupColumn(column)) {
      only_groups = false;
      tests.emplace_back(Quote(column) + " like ?", pattern);
      continue;
    }
    if (pattern == "%%") continue;  // every text holds the empty text
    const std::string c = Quote(column);
    auto values = data_.session().Query(
        "SELECT " + c + ", " + c + " LIKE ?, sum(n) FROM media_folder GROUP BY " + c,
        std::vector<Value>{Value(pattern)});
    if (!values.ok()) return values.status();
    std::vector<Value> taken;
    double in = 0, all = 0;
    for (const auto& row : values->rows) {
      const double n = std::strtod(row[2].Text().c_str(), nullptr);
      all += n;
      if (row[1].Text() == "1") {
        taken.push_back(row[0]);
        in += n;
      }
    }
    if (taken.size() == values->rows.size()) continue;
    if (taken.empty()) return Page<Media>{};
    narrowed.push_back({column, std::move(taken), all > 0 ? in / all : 1});
  }

  // The media the type and folder tests keep, from the folders' sizes:
  // every folder shares its type and folder with all its media.
  const auto count_scope = [&]() -> Result<std::optional<int64_t>> {
    if (!only_groups) return std::optional<int64_t>();
    Args counted;
    for (const auto& [column, pattern] : contains)
      counted.Where(Quote(column) + " like ?", pattern);
    auto spec = MakeQuery(Media::Table().spec(), counted);
    if (!spec.ok()) return spec.status();
    auto sum = data_.session().Query(
        "SELECT coalesce(sum(n), 0) FROM media_folder" + spec->WhereSql(), spec->values);
    if (!sum.ok()) return sum.status();
    int64_t n = 0;
    if (Status st = detail::ReadInt(sum->rows.at(0).at(0), n); !st.ok()) return st;
    return std::optional<int64_t>(n);
  };

  // The search: the index narrows a text of three letters or more that
  // holds no pattern sign to the rows holding each of its three-letter
  // pieces (in any letter case), and the containment test decides among
  // them; shorter texts take the test alone. The empty text matches every
  // record (no column is ever null).
  const bool indexed_text =
      indexes_.search && CodePoints(text) >= 3 && text.find_first_of("%_") == std::string::npos;
  const std::string pattern = "%" + text + "%";

  // The conditions, written so that SQLite reads the rows one way or the
  // other: `type_index` lets the type and folder tests take their index
  // (whose order is the list's), `text_index` lets the search index find
  // the rows. A "+" before a column keeps SQLite off its indexes.
  const auto make_args = [&](bool type_index, bool text_index) {
    Args args;
    for (const Narrowed& n : narrowed) {
      std::string in = (sqlite && !type_index ? "+" : "") + Quote(n.column) + " IN (";
      for (size_t i = 0; i < n.values.size(); ++i)
        in += i == 0 ? "?" : ", ?";
      Cond cond(in + ")");
      cond.values = n.values;
      args.Where(std::move(cond));
    }
    for (const Cond& t : tests)
      args.Where(t);
    if (indexed_text) {
      args.Where((sqlite && !text_index ? "+" : "") + Quote("id") +
                     " IN (SELECT rowid FROM media_search WHERE media_search MATCH ?)",
                 Trigrams(text));
    }
    if (!text.empty()) {
      args.Where("(" + Quote("name") + " like ? or " + Quote("make") + " like ? or " +
                     Quote("model") + " like ? or " + Quote("addr") + " like ?)",
                 pattern, pattern, pattern, pattern);
    }
    return args;
  };

  Page<Media> page;
  std::optional<int64_t> scope;
  if (text.empty()) {
    auto counted = count_scope();
    if (!counted.ok()) return counted.status();
    scope = *counted;
  }
  if (scope) {
    page.count = *scope;
  } else {
    // Every match is read to count them: through the search index, or by
    // reading the table from end to end, which is quicker than following
    // an index to most of its rows.
    auto count = data_.Make(make_args(false, true)).Count();
    if (!count.ok()) return count.status();
    page.count = *count;
  }
  if (page.count == 0) return page;
  if (!text.empty()) {
    auto counted = count_scope();
    if (!counted.ok()) return counted.status();
    scope = *counted;
  }

  // The page's ids first, then their records. Matches are either all
  // found and sorted, or taken in the index's order, which stops at the end
  // of the page after passing about (end of page) x scope / matches media;
  // the first unless that is much less work than finding every match.
  bool few = !text.empty();
  if (few && scope) {
    const auto number = [&](const char* key) {
      return paging.contains(key) ? WholeNumber(paging[key]) : int64_t{0};
    };
    const double size = static_cast<double>(number("size"));
    const double end = size * static_cast<double>(std::max<int64_t>(number("page"), 1));
    const double matches = static_cast<double>(page.count);
    if (size >= 0 && paging.contains("size") &&
        4 * end * static_cast<double>(*scope) < matches * matches) {
      few = false;
    }
  }
  Args args = make_args(!few, few);
  args.Map(paging);
  if (!id_ordering.empty()) args.OrderBy(id_ordering);
  Query<Media> q = data_.Make(args);
  q.Select(Quote("id"));
  // A folder or a year among many: its media are found through the folder
  // and sorted, where the planner's estimates would rather walk every newer
  // media in date order.
  const auto narrowed_on = [&](const char* column) {
    return std::find_if(narrowed.begin(), narrowed.end(),
                        [&](const Narrowed& n) { return n.column == column; });
  };
  const auto folders = narrowed_on("dir");
  if (!few && narrowed_on("type") != narrowed.end() && folders != narrowed.end() &&
      folders->share < 0.125) {
    q.IndexedBy("idx_media_type_dir_taken");
  }
  auto ids = q.FindRows();
  if (!ids.ok()) return ids.status();
  if (ids->rows.empty()) return page;
  std::vector<int64_t> listed;
  Cond by_id;
  for (const auto& row : ids->rows) {
    int64_t id = 0;
    if (Status st = detail::ReadInt(row.at(0), id); !st.ok()) return st;
    listed.push_back(id);
    by_id.text += by_id.text.empty() ? "?" : ", ?";
    by_id.values.emplace_back(id);
  }
  by_id.text = Quote("id") + " IN (" + by_id.text + ")";
  auto records = data_.Make(Args().Where(std::move(by_id))).Find();
  if (!records.ok()) return records.status();
  std::unordered_map<int64_t, std::shared_ptr<Media>> found;
  for (auto& m : *records)
    found.emplace(m->Id, std::move(m));
  for (int64_t id : listed) {
    // One removed between the two reads is left out.
    if (auto it = found.find(id); it != found.end()) page.rows.push_back(it->second);
  }
  return page;
}

Result<Refs<Srec>> MediaSvc::ListMediaDirs(std::string_view type) const {
  // Each place once, in the order of its first media: every database takes
  // this, where DISTINCT with an ordering by a column not selected is
  // refused by MySQL. media_group holds these rows ready, with the first
  // date of each; equal first dates then come in the order of the key.
  const std::string places = Quote("dir") + ", " + Quote("country") + ", " + Quote("city");
  Result<Rows> rows = Status();
  if (indexes_.groups) {
    rows = data_.session().Query(
        "SELECT " + places + " FROM media_group WHERE type = ? ORDER BY first_taken, " + places,
        std::vector<Value>{Value(std::string(type))});
  } else {
    rows = data_.Make()
               .Select(places)
               .Where("type = ?", std::string(type))
               .Group(places)
               .Order("min(" + Quote("datetime_original") + ") asc")
               .FindRows();
  }
  if (!rows.ok()) return rows.status();

  Refs<Srec> years;
  for (const auto& row : rows->rows) {
    if (row.size() < 3) continue;
    const std::string dir = row[0].Text();
    const std::string country = row[1].Text();
    const std::string city = row[2].Text();
    const std::string year = dir.substr(0, dir.find('/'));
    const std::string place = city.empty() ? country : city;

    auto y =
        std::find_if(years.begin(), years.end(), [&](const auto& n) { return n->Key == year; });
    if (y == years.end()) {
      auto node = std::make_shared<Srec>();
      node->Key = node->Name = year;
      years.push_back(node);
      y = years.end() - 1;
    }
    auto& folders = (*y)->Children;
    auto f =
        std::find_if(folders.begin(), folders.end(), [&](const auto& n) { return n->Key == dir; });
    if (f == folders.end()) {
      auto node = std::make_shared<Srec>();
      node->Key = node->Name = dir;
      node->Desc = place;
      folders.push_back(node);
      continue;
    }
    Srec& folder = **f;
    if (!place.empty() && folder.Desc.find(place) == std::string::npos) {
      folder.Desc = folder.Desc.empty() ? place : folder.Desc + "," + place;
    }
  }
  const auto newest_first = [](const auto& a, const auto& b) { return a->Name > b->Name; };
  std::stable_sort(years.begin(), years.end(), newest_first);
  for (auto& y : years)
    std::stable_sort(y->Children.begin(), y->Children.end(), newest_first);
  return years;
}

namespace {

constexpr auto kSimilarsLife = std::chrono::seconds(300);
constexpr int64_t kIdsPerRead = 500;

// The kept list of look-alikes: the ids of the photos, in list order, and
// the number of each one's group.
struct SimilarIds {
  std::vector<int64_t> ids;
  std::vector<int64_t> groups;
};

}  // namespace

// The list is made of the look-alike groups (SimilarGroups). Within a
// group the photo best worth keeping comes first: the largest picture,
// then the oldest (the hash list is newest first, undated last, equal
// dates by id highest first, so the oldest is the one furthest down it,
// and of equal dates the lowest id). The groups come in the order of
// their first photo, newest first as the other lists are: a group's place
// depends only on its own members, so removing a photo from one group
// leaves every other group where it was.
Result<SimilarPage> MediaSvc::ListSimilarMedias(int64_t page, int64_t size,
                                                int64_t threshold) const {
  const Svc& svc = data_.svc();
  const std::string key = svc.GetFullKey("similars");
  std::shared_ptr<SimilarIds> list = page != 1 ? svc.Get<SimilarIds>(key) : nullptr;
  if (list == nullptr) {
    auto photos = hashes_->Current();
    if (!photos.ok()) return photos.status();
    const PhotoHashes::List& all = **photos;
    const int bits = static_cast<int>(std::clamp<int64_t>(threshold, -1, 65));
    std::vector<std::vector<size_t>> groups = SimilarGroups(all.hashes, bits);
    const auto pixels_of = [&](size_t i) { return all.pixels[i]; };
    for (auto& g : groups) {
      std::stable_sort(g.begin(), g.end(), [&](size_t a, size_t b) {
        const int64_t pa = pixels_of(a);
        const int64_t pb = pixels_of(b);
        return pa != pb ? pa > pb : a > b;
      });
    }
    // Each group's place: its best photo's place in the newest-first list.
    std::stable_sort(groups.begin(), groups.end(),
                     [](const auto& a, const auto& b) { return a.front() < b.front(); });
    list = std::make_shared<SimilarIds>();
    for (size_t g = 0; g < groups.size(); ++g) {
      for (size_t i : groups[g]) {
        list->ids.push_back(all.ids[i]);
        list->groups.push_back(static_cast<int64_t>(g));
      }
    }
    svc.Set(key, list, kSimilarsLife);
  }
  SimilarPage out;
  out.count = static_cast<int64_t>(list->ids.size());
  // Page and size come from the pages: any products that would pass the
  // list's end are never made.
  if (page < 1 || size < 1 || page - 1 >= out.count / size + (out.count % size != 0)) return out;
  const int64_t from = size * (page - 1);  // within the list here
  const int64_t to = out.count - from < size ? out.count : from + size;

  // The page's records, read now, in the list's order; one removed since
  // the list was made is left out.
  std::unordered_map<int64_t, std::shared_ptr<Media>> by_id;
  for (int64_t start = from; start < to; start += kIdsPerRead) {
    std::string in;
    Cond cond;
    for (int64_t i = start; i < std::min(to, start + kIdsPerRead); ++i) {
      in += in.empty() ? "?" : ", ?";
      cond.values.emplace_back(list->ids[static_cast<size_t>(i)]);
    }
    cond.text = Quote("id") + " IN (" + in + ")";
    auto records = data_.Make(Args().Where(std::move(cond))).Find();
    if (!records.ok()) return records.status();
    for (auto& m : *records)
      by_id.emplace(m->Id, std::move(m));
  }
  for (int64_t i = from; i < to; ++i) {
    auto it = by_id.find(list->ids[static_cast<size_t>(i)]);
    if (it == by_id.end()) continue;
    out.rows.push_back(it->second);
    out.groups.push_back(list->groups[static_cast<size_t>(i)]);
  }
  return out;
}

}  // namespace quillet
