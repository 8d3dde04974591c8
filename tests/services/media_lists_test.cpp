// The library's lists through the indexes and tables kept beside the media
// table give what reading the media table itself gives: the same rows in
// the same order and the same counts, for every search text and folder,
// also after the table changed underneath by every kind of write.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "data/db_driver.h"
#include "library_test.h"
#include "services/media_index.h"
#include "services/similar.h"

namespace quillet {
namespace {

using nlohmann::json;

struct Row {
  const char* type;
  const char* dir;
  const char* taken;
  const char* name;
  const char* make;
  const char* model;
  const char* addr;
  const char* country;
  const char* city;
  uint64_t hash;
};

// Texts that find by letter case, by pattern sign, by Chinese, across the
// four columns, and names with the signs in them.
const Row kRows[] = {
    {"Image", "2021/05", "2021-05-01 10:00:00", "20210501100000_a.jpg", "Canon", "Canon EOS R5",
     "Shenzhen, Guangdong, China", "China", "Shenzhen", 0x0F},
    {"Image", "2021/05", "2021-05-01 10:00:00", "20210501100000_b.jpg", "CANON", "EOS 5D", "", "",
     "", 0x0E},
    {"Image", "2021/05", "2021-05-03 09:00:00", "20210503090000_c.jpg", "Apple", "iPhone 13",
     "中国广东深圳市南山区", "中国", "深圳市", 0xF0F0},
    {"Image", "2021/07", "2021-07-09 12:00:00", "20210709120000_d.png", "", "", "ÉCOLE, Paris",
     "France", "Paris", 0xF0F1},
    {"Image", "2021/07", "2021-07-10 12:00:00", "20210710120000_e.jpg", "Nikon", "Z 6_II",
     "école du Louvre", "France", "Paris", 0xABCDEF},
    {"Video", "2021/07", "2021-07-11 12:00:00", "20210711120000_f.mp4", "", "", "", "", "", 0},
    {"Image", "2020/12", "2020-12-31 23:59:59", "20201231235959_g.jpg", "O'Brien Optics",
     "100% Lens", "New York, USA", "USA", "New York", 0xABCDEE},
    {"Image", "0000", "", "20230101000000_h.jpg", "", "", "", "", "", 0},
    {"Video", "0000", "", "20230101000000_i.mov", "", "", "", "", "", 0},
    {"Image", "2019/01", "2019-01-01 00:00:00", "20190101000000_j.jpg", "Sony", "ILCE-7M3",
     "York, England", "UK", "York", 0x1234},
};

const char* const kTexts[] = {
    "",      "a",      "c",      "ca",     "can",    "CAN",      "canon eos", "éco",   "ÉCO",
    "ÉCOLE", "深圳",   "深圳市", "广东深", "南山区", "%",        "_",         "6_I",   "100%",
    "10%L",  "'",      "O'B",    "EOS",    "eos r",  "AppleiPh", "China",     "china", "york",
    "jpg",   "_a.jpg", "zzz",    "\"",     "a\"b",   "e 1",      "ILCE-7",
};

class MediaListsTest : public testing::LibraryTest {
 protected:
  void SetUp() override {
    LibraryTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    for (const Row& r : kRows)
      Add(r);
  }

  int64_t Add(const Row& r) {
    Media m;
    m.Type = r.type;
    m.Dir = r.dir;
    m.DatetimeOriginal = r.taken;
    m.Name = r.name;
    m.FileHash = r.name;
    m.Make = r.make;
    m.Model = r.model;
    m.Addr = r.addr;
    m.Country = r.country;
    m.City = r.city;
    m.ImageHash.value = r.hash;
    EXPECT_TRUE(svc_->data().Save(&m).ok());
    return m.Id;
  }

  // The ids and count the plain statement on the media table gives.
  std::pair<std::vector<int64_t>, int64_t> Plain(const std::string& dir, const std::string& type,
                                                 const std::string& text, int64_t page,
                                                 int64_t size) {
    const std::string where =
        " WHERE (dir like ? and type like ?) AND (name like ? or make like ? or model like ? or "
        "addr like ?)";
    const std::string pattern = "%" + text + "%";
    std::vector<Value> values{Value("%" + dir + "%"), Value("%" + type + "%"), Value(pattern),
                              Value(pattern),         Value(pattern),          Value(pattern)};
    auto count = db().Query("SELECT count(*) FROM media" + where, values);
    EXPECT_TRUE(count.ok()) << count.message();
    values.emplace_back(size);
    values.emplace_back(size * (page - 1));
    auto rows = db().Query("SELECT id FROM media" + where +
                               " ORDER BY datetime_original desc, id desc LIMIT ? OFFSET ?",
                           values);
    EXPECT_TRUE(rows.ok()) << rows.message();
    std::vector<int64_t> ids;
    if (!rows.ok() || !count.ok()) return {};
    for (const auto& row : rows->rows)
      ids.push_back(std::stoll(row[0].Text()));
    return {ids, std::stoll(count->rows[0][0].Text())};
  }

  std::pair<std::vector<int64_t>, int64_t> Listed(const std::string& dir, const std::string& type,
                                                  const std::string& text, int64_t page,
                                                  int64_t size) {
    auto got = svc_->ListMedias(json{{"page", page},
                                     {"size", size},
                                     {"order", "datetime_original desc"},
                                     {"dir", dir},
                                     {"type", type},
                                     {"fulltext", text}});
    EXPECT_TRUE(got.ok()) << got.message();
    std::vector<int64_t> ids;
    if (!got.ok()) return {};
    for (const auto& m : got->rows)
      ids.push_back(m->Id);
    return {ids, got->count};
  }

  // Every text under every folder and type condition, on two page sizes.
  void ExpectListsAsPlain(const std::string& when) {
    SCOPED_TRACE(when);
    for (const char* dir : {"", "2021/05", "2021", "0000", "1999", "/0"}) {
      for (const char* type : {"Image", "Video", "", "ima", "x"}) {
        for (const char* text : kTexts) {
          for (const auto& [page, size] : {std::pair<int64_t, int64_t>{1, 30}, {2, 2}}) {
            ASSERT_EQ(Listed(dir, type, text, page, size), Plain(dir, type, text, page, size))
                << "dir \"" << dir << "\" type \"" << type << "\" text \"" << text << "\" page "
                << page;
          }
        }
      }
    }
  }

  // media_group and media_folder against the grouping of the media table.
  void ExpectGroupsAsPlain(const std::string& when) {
    SCOPED_TRACE(when);
    const std::string order = " ORDER BY 1, 2, 3, 4";
    auto kept =
        db().Query("SELECT type, dir, country, city, first_taken, n FROM media_group" + order);
    auto plain = db().Query(
        "SELECT type, dir, country, city, min(datetime_original), count(*) FROM media "
        "GROUP BY type, dir, country, city" +
        order);
    ASSERT_TRUE(kept.ok() && plain.ok());
    ASSERT_EQ(kept->rows.size(), plain->rows.size());
    for (size_t i = 0; i < kept->rows.size(); ++i) {
      for (size_t c = 0; c < 6; ++c)
        EXPECT_EQ(kept->rows[i][c].Text(), plain->rows[i][c].Text()) << i << " " << c;
    }
    // media_folder against the same per type and folder.
    kept = db().Query("SELECT type, dir, n FROM media_folder ORDER BY 1, 2");
    plain = db().Query("SELECT type, dir, count(*) FROM media GROUP BY type, dir ORDER BY 1, 2");
    ASSERT_TRUE(kept.ok() && plain.ok());
    ASSERT_EQ(kept->rows.size(), plain->rows.size());
    for (size_t i = 0; i < kept->rows.size(); ++i) {
      for (size_t c = 0; c < 3; ++c)
        EXPECT_EQ(kept->rows[i][c].Text(), plain->rows[i][c].Text()) << i << " " << c;
    }
  }

  // The look-alikes against the search over the photos read in order.
  void ExpectSimilarsAsPlain(const std::string& when) {
    SCOPED_TRACE(when);
    auto rows = db().Query(
        "SELECT id, image_hash, width, height FROM media WHERE type = 'Image' "
        "ORDER BY datetime_original desc, id desc");
    ASSERT_TRUE(rows.ok());
    std::vector<int64_t> ids;
    std::vector<uint64_t> hashes;
    std::vector<int64_t> pixels;
    const auto side = [](const Value& v) {
      const std::string t = v.is_null() ? "" : v.Text();
      return t.empty() ? int64_t{0} : std::stoll(t);
    };
    for (const auto& row : rows->rows) {
      ids.push_back(std::stoll(row[0].Text()));
      hashes.push_back(std::stoull(row[1].Text()));
      pixels.push_back(side(row[2]) * side(row[3]));
    }
    for (int threshold : {1, 3, 20, 65}) {
      // The groups in that order: the largest, then the oldest (furthest
      // down) first; the groups by their first.
      std::vector<std::vector<size_t>> groups = SimilarGroups(hashes, threshold);
      for (auto& g : groups) {
        std::sort(g.begin(), g.end(), [&](size_t x, size_t y) {
          return pixels[x] != pixels[y] ? pixels[x] > pixels[y] : x > y;
        });
      }
      std::sort(groups.begin(), groups.end(),
                [](const auto& x, const auto& y) { return x.front() < y.front(); });
      std::vector<int64_t> want;
      for (const auto& g : groups) {
        for (size_t i : g)
          want.push_back(ids[i]);
      }
      auto got = svc_->ListSimilarMedias(1, 1000, threshold);
      ASSERT_TRUE(got.ok()) << got.message();
      std::vector<int64_t> listed;
      for (const auto& m : got->rows)
        listed.push_back(m->Id);
      EXPECT_EQ(listed, want) << threshold;
      EXPECT_EQ(got->count, static_cast<int64_t>(want.size()));
    }
  }

  void ExpectAllAsPlain(const std::string& when) {
    ExpectListsAsPlain(when);
    ExpectGroupsAsPlain(when);
    ExpectSimilarsAsPlain(when);
  }

  std::shared_ptr<Media> Find(const std::string& name) {
    auto found = svc_->data().Get(Cond("name = ?", name));
    EXPECT_TRUE(found.ok() && *found != nullptr) << name;
    return found.ok() ? *found : nullptr;
  }
};

TEST_P(MediaListsTest, TheLibraryHasItsIndexes) {
  EXPECT_TRUE(svc_->indexes().groups);
  EXPECT_TRUE(svc_->indexes().changes);
  EXPECT_EQ(svc_->indexes().search, !mysql());  // the full-text index is SQLite's
}

TEST_P(MediaListsTest, ListsAnswerAsThePlainMatchAfterEveryKindOfWrite) {
  ExpectAllAsPlain("as inserted");

  // An edit's save of every column, and a changed date and type.
  auto c = Find("20210503090000_c.jpg");
  c->Model = "Canon PowerShot";
  c->DatetimeOriginal = "2018-02-02 02:02:02";
  c->Dir = "2018/02";
  ASSERT_TRUE(svc_->data().Save(c).ok());
  ASSERT_TRUE(svc_->data()
                  .Update({{"type", Value(std::string("Video"))}},
                          Args().Where("name = ?", std::string("20210709120000_d.png")))
                  .ok());
  ExpectAllAsPlain("after saves and updates");

  // The locations job's update, and the reset of every address.
  ASSERT_TRUE(svc_->data()
                  .Update({{"addr", Value(std::string("Kyoto, Japan"))},
                           {"country", Value(std::string("Japan"))},
                           {"city", Value(std::string("Kyoto"))}},
                          Args().Where("name = ?", std::string("20210501100000_b.jpg")))
                  .ok());
  ExpectAllAsPlain("after a location");
  ASSERT_TRUE(svc_->ResetMediaLocations().ok());
  ExpectAllAsPlain("after the reset of the addresses");

  // A synchronisation's removal by record, a removal by id, and new records.
  ASSERT_TRUE(svc_->data().Remove(*Find("20201231235959_g.jpg")).ok());
  ASSERT_TRUE(svc_->data().Purge(Find("20210501100000_a.jpg")->Id).ok());
  Add({"Image", "2021/05", "2021-05-01 10:00:00", "20210501100000_k.jpg", "Canon", "EOS R6",
       "Shenzhen", "China", "Shenzhen", 0x0F});
  ExpectAllAsPlain("after removals and an insert");

  // A list saved at once, as a synchronisation might, over rows that exist.
  Refs<Media> again;
  for (const char* name : {"20210501100000_k.jpg", "20190101000000_j.jpg"}) {
    auto m = Find(name);
    m->City = "Elsewhere";
    m->ImageHash.value ^= 1;
    again.push_back(m);
  }
  ASSERT_TRUE(svc_->data().Save(again).ok());
  ExpectAllAsPlain("after a list save");

  // Everything gone.
  ASSERT_TRUE(svc_->data().Remove().ok());
  ExpectAllAsPlain("after removing everything");
}

TEST_P(MediaListsTest, PagesOfABurstHoldEachRecordOnce) {
  for (int i = 0; i < 23; ++i) {
    const std::string name = "burst" + std::to_string(100 + i);
    Media m;
    m.Type = "Image";
    m.Dir = "2022/03";
    m.DatetimeOriginal = "2022-03-03 03:03:03";
    m.Name = m.FileHash = name;
    ASSERT_TRUE(svc_->data().Save(&m).ok());
  }
  for (const char* dir : {"", "2022/03"}) {
    std::vector<int64_t> seen;
    int64_t count = 0;
    for (int64_t page = 1; page <= 10; ++page) {
      auto [ids, total] = Listed(dir, "Image", "", page, 4);
      EXPECT_EQ(std::make_pair(ids, total), Plain(dir, "Image", "", page, 4));
      seen.insert(seen.end(), ids.begin(), ids.end());
      count = total;
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << dir;
    EXPECT_EQ(static_cast<int64_t>(seen.size()), count) << dir;
  }
  // A text that few of the many records hold is found another way than one
  // that most hold; both answer as the plain match.
  // So is a folder that holds few of them.
  for (const char* dir : {"", "2021/05", "2021", "2022"}) {
    for (const char* text : {"", "burst105", "st11", "urs", "b", "jpg", "Canon"}) {
      for (int64_t page = 1; page <= 3; ++page) {
        EXPECT_EQ(Listed(dir, "Image", text, page, 2), Plain(dir, "Image", text, page, 2))
            << dir << " " << text;
      }
    }
  }
}

// Dates the program never writes order as their texts do.
TEST_P(MediaListsTest, LookAlikesOfOddDatesComeInTheTablesOrder) {
  ExpectSimilarsAsPlain("before");
  Add({"Image", "2021/05", "2021:05:01 10:00", "odd1", "", "", "", "", "", 0x0F});
  Add({"Image", "2021/05", "yesterday", "odd2", "", "", "", "", "", 0x0E});
  ExpectSimilarsAsPlain("with odd dates");
}

// A library made before the indexes existed gets them at its first start,
// answers as before, and a later start leaves them as they are.
TEST_P(MediaListsTest, AnOlderLibraryGetsItsIndexesOnceAtItsFirstStart) {
  for (const char* sql :
       {"DROP TRIGGER IF EXISTS media_group_insert", "DROP TRIGGER IF EXISTS media_group_delete",
        "DROP TRIGGER IF EXISTS media_group_update", "DROP TRIGGER IF EXISTS media_search_insert",
        "DROP TRIGGER IF EXISTS media_search_delete", "DROP TRIGGER IF EXISTS media_search_update",
        "DROP TRIGGER IF EXISTS media_change_insert", "DROP TRIGGER IF EXISTS media_change_delete",
        "DROP TRIGGER IF EXISTS media_change_update", "DROP TABLE IF EXISTS media_group",
        "DROP TABLE IF EXISTS media_folder", "DROP TABLE IF EXISTS media_search",
        "DROP TABLE IF EXISTS media_change", "DROP TABLE IF EXISTS media_stamp"}) {
    ASSERT_TRUE(db().Exec(sql).ok()) << sql;
  }
  // Written while the library had no indexes.
  Add({"Image", "2017/06", "2017-06-06 06:06:06", "old.jpg", "Leica", "M10", "Berlin, Germany",
       "Germany", "Berlin", 0x0F});

  svc_ = std::make_unique<MediaSvc>(NewDataSvc<Media>("olvan:medias", db(), ids()), *settings_,
                                    LocationClient());
  EXPECT_TRUE(svc_->indexes().groups);
  ExpectAllAsPlain("after the upgrade");

  // A mark in the change list: a start that rebuilt would lose it.
  ASSERT_TRUE(db().Exec("INSERT INTO media_change (seq, media_id) VALUES (999999, 1)").ok());
  svc_ = std::make_unique<MediaSvc>(NewDataSvc<Media>("olvan:medias", db(), ids()), *settings_,
                                    LocationClient());
  auto marked = db().Query("SELECT count(*) FROM media_change WHERE seq = 999999");
  ASSERT_TRUE(marked.ok());
  EXPECT_EQ(marked->rows[0][0].Text(), "1");
}

// A look-alike list kept for later pages reads their records as they are.
TEST_P(MediaListsTest, TheKeptListCatchesUpWithWritesOfOtherServices) {
  ExpectSimilarsAsPlain("first");
  // A second service on the same database writes, and forgets its changes
  // before this one read them.
  MediaSvc other(NewDataSvc<Media>("olvan:other", db(), ids()), *settings_, LocationClient());
  Media m;
  m.Type = "Image";
  m.Dir = "2024/01";
  m.DatetimeOriginal = "2024-01-01 00:00:00";
  m.Name = m.FileHash = "other.jpg";
  m.ImageHash.value = 0x0E;
  ASSERT_TRUE(other.data().Save(&m).ok());
  ExpectSimilarsAsPlain("after another service's insert");
  auto latest = LatestMediaChange(db());
  ASSERT_TRUE(latest.ok());
  ASSERT_TRUE(other.data().Purge(m.Id).ok());
  ASSERT_TRUE(ForgetMediaChanges(db(), *latest + 1).ok());
  ExpectSimilarsAsPlain("after changes forgotten unread");
}

QUILLET_ON_BOTH_DATABASES(MediaListsTest);

}  // namespace
}  // namespace quillet
