/*
 * Tests DataSvc<Photo> on each backend through BackendTest, which supplies db() and ids(). Seed
 * stores six photos in four folders across three years. The tests cover paged listing with
 * condition maps, single reads, saves of records and lists, updates, removals, transactions,
 * cached reads, uint64 storage and a hand-built query. A condition map passed through Args().Map
 * is expected to be emptied by the call. An unknown key or an ordering outside the table's columns
 * must fail without touching any row. A second fixture raises the pool's idle limit for twenty
 * concurrent writers.
 */
#include "data/data_svc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "test_db.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::BackendTest;
using testing::Photo;

// FileHash is set to the name, so two photos with the same name collide on the unique file_hash
// column.
std::shared_ptr<Photo> NewPhoto(std::string dir, std::string name, std::string type,
                                std::string date, int64_t size = 100) {
  auto p = std::make_shared<Photo>();
  p->Dir = std::move(dir);
  p->FileHash = name;  // unique, like a digest
  p->Name = std::move(name);
  p->Type = std::move(type);
  p->DatetimeOriginal = std::move(date);
  p->Size = size;
  return p;
}

// Keeps row order, so comparisons check ordering as well as membership.
std::vector<std::string> Names(const Refs<Photo>& rows) {
  std::vector<std::string> names;
  for (const auto& r : rows)
    names.push_back(r->Name);
  return names;
}

class DataSvcTest : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    // A skipped backend or failed setup leaves no database to build the service on.
    if (IsSkipped() || HasFatalFailure()) return;
    photos_ = std::make_unique<DataSvc<Photo>>(NewDataSvc<Photo>("test:photos", db(), ids()));
  }

  DataSvc<Photo>& photos() { return *photos_; }

  // Six records over three years; "f.png" has no date.
  void Seed() {
    const Refs<Photo> all = {
        NewPhoto("2021/05", "a.jpg", "Image", "2021-05-01 10:00:00"),
        NewPhoto("2021/05", "b.jpg", "Image", "2021-05-02 10:00:00"),
        NewPhoto("2021/07", "c.jpg", "Image", "2021-07-01 10:00:00"),
        NewPhoto("2023/05", "d.mp4", "Video", "2023-05-03 10:00:00"),
        NewPhoto("2023/05", "e.jpg", "Image", "2023-05-04 10:00:00"),
        NewPhoto("0000", "f.png", "Image", ""),
    };
    for (const auto& p : all)
      ASSERT_TRUE(photos().Save(p).ok());
    // Saved so tests can use the identifiers Save wrote back into each record.
    seeded_ = all;
  }

  int64_t CountRows() {
    auto n = photos().Count();
    EXPECT_TRUE(n.ok()) << n.message();
    // -1 marks a failed count, which the EXPECT above has already reported.
    return n.ok() ? *n : -1;
  }

  Refs<Photo> seeded_;

 private:
  std::unique_ptr<DataSvc<Photo>> photos_;
};

// The five images by date descending are e, c, b, a, f, with f's empty date last. Page 2 of size 2
// is therefore b and a, and count is the total of all five.
TEST_P(DataSvcTest, ListsAPageAndTheTotalOverAllPages) {
  Seed();
  nlohmann::json conds = {
      {"page", 2}, {"size", 2}, {"order", "datetime_original desc"}, {"type", "Image"}};
  auto page = photos().List(Args().Map(conds));
  ASSERT_TRUE(page.ok()) << page.message();
  EXPECT_EQ(Names(page->rows), (std::vector<std::string>{"b.jpg", "a.jpg"}));
  EXPECT_EQ(page->count, 5);
  EXPECT_TRUE(conds.empty()) << conds.dump();
}

// An empty dir matches every row and type keeps the five images; the name pattern then drops
// f.png, leaving four.
TEST_P(DataSvcTest, ConditionMapAndSearchConditionTogether) {
  Seed();
  nlohmann::json conds = {{"page", 1},
                          {"size", 30},
                          {"order", "datetime_original desc"},
                          {"dir", ""},
                          {"type", "Image"}};
  const std::string pattern = "%.jpg%";
  auto page =
      photos().List(Args().Map(conds).Where("name like ? or file_hash like ?", pattern, pattern));
  ASSERT_TRUE(page.ok()) << page.message();
  EXPECT_EQ(Names(page->rows), (std::vector<std::string>{"e.jpg", "c.jpg", "b.jpg", "a.jpg"}));
  EXPECT_EQ(page->count, 4);

  // Search text with "order by " in it is a value like any other.
  nlohmann::json again = {{"type", "Image"}};
  // The text is bound to the placeholder, so it is only compared against names and never read as
  // an ordering.
  const std::string odd = "%order by name%";
  auto none = photos().List(Args().Map(again).Where("name like ?", odd));
  ASSERT_TRUE(none.ok()) << none.message();
  EXPECT_TRUE(none->rows.empty());
  EXPECT_EQ(none->count, 0);
}

TEST_P(DataSvcTest, PagingEdges) {
  Seed();
  const struct {
    nlohmann::json map;
    size_t rows;
  } cases[] = {
      {{{"page", 3}}, 6},                // no size: every row from the first
      {{{"size", 0}}, 0},                // no rows, but the count is still the total
      {{{"size", -5}, {"page", 2}}, 6},  // no limit and no offset
      {{{"size", 4}, {"page", 2}}, 2},
      {{{"size", 4}, {"page", 3}}, 0},
      {{{"dir", ""}}, 6},  // "%%" matches every row
      {{{"dir", "2021"}, {"size", 1}}, 1},
  };
  // With size 4, page 2 skips four rows and leaves two, while page 3 skips eight, past all six
  // rows.
  for (const auto& c : cases) {
    nlohmann::json map = c.map;
    auto page = photos().List(Args().Map(map));
    ASSERT_TRUE(page.ok()) << c.map.dump() << ": " << page.message();
    EXPECT_EQ(page->rows.size(), c.rows) << c.map.dump();
    // "2021" matches the three rows in 2021/05 and 2021/07. Every other map counts all six rows,
    // whatever the paging.
    EXPECT_EQ(page->count, c.map.contains("dir") && c.map["dir"] != "" ? 3 : 6) << c.map.dump();
    // The map is copied because List empties it; the copy must be empty afterwards.
    EXPECT_TRUE(map.empty()) << map.dump();
  }
}

TEST_P(DataSvcTest, TrailingOrderingAndConditionText) {
  Seed();
  // Condition and ordering can be given as text without a map; f.png's empty date sorts last.
  auto page = photos().List(Args().Where("type = 'Image'").OrderBy("datetime_original desc"));
  ASSERT_TRUE(page.ok()) << page.message();
  EXPECT_EQ(Names(page->rows),
            (std::vector<std::string>{"e.jpg", "c.jpg", "b.jpg", "a.jpg", "f.png"}));
  // Placeholders bind in order. Only d.mp4 is a video, and its dir is not "0000".
  auto videos = photos().Count(Args().Where("type = ? and dir != ?", "Video", "0000"));
  ASSERT_TRUE(videos.ok()) << videos.message();
  EXPECT_EQ(*videos, 1);
  EXPECT_FALSE(photos().List(Args().Where("type = ?")).ok());  // a place without a value
}

// Each bad map must make List, Count and Update all fail. The row count of 6 afterwards shows no
// injected statement ran.
TEST_P(DataSvcTest, OutsideKeysAndOrderingsFailAndLeaveTheTable) {
  Seed();
  const nlohmann::json bad[] = {
      {{"order", "id; drop table photo"}}, {{"order", "name; delete from photo"}}, {{"nope", "x"}},
      {{"dir like '%' or 1=1 --", "x"}},   {{"1); drop table photo; --", "x"}},
  };
  for (const auto& b : bad) {
    nlohmann::json map = b;
    auto page = photos().List(Args().Map(map));
    EXPECT_FALSE(page.ok()) << b.dump();
    EXPECT_FALSE(photos().Count(Args().Map(map)).ok()) << b.dump();
    EXPECT_FALSE(photos().Update({{"dir", "x"}}, Args().Map(map)).ok()) << b.dump();
  }
  EXPECT_EQ(CountRows(), 6);
  // The first row is still a.jpg in 2021/05, so no row was changed.
  auto first = photos().Get();
  ASSERT_TRUE(first.ok()) << first.message();
  EXPECT_EQ((*first)->Dir, "2021/05");
  // An unknown column is also rejected as an Update key.
  EXPECT_FALSE(photos().Update({{"dir; drop table photo", "x"}}).ok());
  EXPECT_EQ(CountRows(), 6);
}

TEST_P(DataSvcTest, GetAnswersTheFirstMatchInIdentifierOrder) {
  // An empty table gives ok with a null record, not an error.
  auto empty = photos().Get();
  ASSERT_TRUE(empty.ok()) << empty.message();
  EXPECT_EQ(*empty, nullptr);
  EXPECT_FALSE(photos().Exist());

  Seed();
  auto first = photos().Get();
  ASSERT_TRUE(first.ok());
  EXPECT_EQ((*first)->Id, seeded_[0]->Id);
  EXPECT_EQ((*first)->Attrs, "2021-05-01 10:00:00, 100B");  // the after-read hook ran

  auto by_id = photos().Get(seeded_[2]->Id);
  ASSERT_TRUE(by_id.ok());
  EXPECT_EQ((*by_id)->Name, "c.jpg");

  // Cond binds its value in the same way as Where.
  auto by_hash = photos().Get(Cond("file_hash = ?", "e.jpg"));
  ASSERT_TRUE(by_hash.ok());
  EXPECT_EQ((*by_hash)->Id, seeded_[4]->Id);

  // The example's set fields form the condition; both 2021/05 images match, and a.jpg has the
  // lower Id.
  Photo example;
  example.Dir = "2021/05";
  example.Type = "Image";
  auto by_record = photos().Get(example);
  ASSERT_TRUE(by_record.ok());
  EXPECT_EQ((*by_record)->Name, "a.jpg");
  EXPECT_TRUE(photos().Exist(*seeded_[3]));  // a record read back matches its own row

  // A missing Id gives ok with null. A bad column is an error from Get and false from Exist.
  auto missing = photos().Get(int64_t{12345});
  ASSERT_TRUE(missing.ok());
  EXPECT_EQ(*missing, nullptr);
  EXPECT_FALSE(photos().Exist(int64_t{12345}));
  EXPECT_FALSE(photos().Get(Cond("no_such_column = ?", 1)).ok());
  EXPECT_FALSE(photos().Exist(Cond("no_such_column = ?", 1)));
}

TEST_P(DataSvcTest, SaveGivesNewRecordsIdentifiersAndKeepsGivenOnes) {
  auto fresh = NewPhoto("2021/05", "a.jpg", "Image", "2021-05-01 10:00:00");
  // A record with Id 0 gets a positive identifier written back into it.
  ASSERT_TRUE(photos().Save(fresh).ok());
  EXPECT_GT(fresh->Id, 0);

  auto given = NewPhoto("2021/05", "b.jpg", "Image", "");
  given->Id = 42;
  ASSERT_TRUE(photos().Save(given).ok());
  EXPECT_EQ(given->Id, 42);

  // Id 7 on a table without row 7 inserts row 7.
  auto seven = NewPhoto("2021/05", "c.jpg", "Image", "");
  seven->Id = 7;
  ASSERT_TRUE(photos().Save(seven).ok());
  auto got = photos().Get(7);
  ASSERT_TRUE(got.ok());
  ASSERT_NE(*got, nullptr);
  EXPECT_EQ((*got)->Name, "c.jpg");

  // A save with an Id writes every stored column, zero and empty ones too.
  seven->Dir = "";
  seven->Size = 0;
  seven->Type = "Video";
  // This Save takes a raw pointer. The count stays 3 because row 7 was replaced, not added.
  ASSERT_TRUE(photos().Save(seven.get()).ok());
  got = photos().Get(7);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->Dir, "");
  EXPECT_EQ((*got)->Size, 0);
  EXPECT_EQ((*got)->Type, "Video");
  EXPECT_EQ(CountRows(), 3);
}

// Only shared pointers to records, and lists of them, are accepted. A value, another type, a null
// pointer or a list holding null all fail with "typeUnsupported", and nothing is written.
TEST_P(DataSvcTest, SaveOfAnythingButReferencesIsTypeUnsupported) {
  Photo value;
  value.Name = "x.jpg";
  EXPECT_EQ(photos().Save(value).message(), "typeUnsupported");
  EXPECT_EQ(photos().Save(std::string("x")).message(), "typeUnsupported");
  EXPECT_EQ(photos().Save(std::shared_ptr<Photo>()).message(), "typeUnsupported");
  EXPECT_EQ(photos().Save(Refs<Photo>{nullptr}).message(), "typeUnsupported");
  EXPECT_EQ(CountRows(), 0);
}

TEST_P(DataSvcTest, SaveOfAListInsertsOrReplacesInListOrder) {
  auto kept = NewPhoto("2021/05", "a.jpg", "Image", "");
  ASSERT_TRUE(photos().Save(kept).ok());
  // The copy keeps kept's Id, so saving it replaces that row, while n1 and n2 are inserted.
  auto changed = std::make_shared<Photo>(*kept);
  changed->Dir = "2022/01";
  auto n1 = NewPhoto("2021/05", "b.jpg", "Image", "");
  auto n2 = NewPhoto("2021/05", "c.jpg", "Image", "");
  ASSERT_TRUE(photos().Save(Refs<Photo>{n1, changed, n2}).ok());
  EXPECT_GT(n1->Id, kept->Id);
  EXPECT_GT(n2->Id, n1->Id);  // identifiers are issued in list order
  EXPECT_EQ(changed->Id, kept->Id);
  EXPECT_EQ(CountRows(), 3);
  auto got = photos().Get(kept->Id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->Dir, "2022/01");
  // An empty list saves nothing and succeeds.
  EXPECT_TRUE(photos().Save(Refs<Photo>{}).ok());
}

TEST_P(DataSvcTest, TheUniqueIndexKeepsDuplicatesOutWithoutTouchingOtherRows) {
  auto first = NewPhoto("2021/05", "a.jpg", "Image", "");
  ASSERT_TRUE(photos().Save(first).ok());
  auto twin = NewPhoto("2022/02", "a.jpg", "Image", "");  // the same digest
  // The duplicate digest fails, and the message must name the file_hash index.
  const Status single = photos().Save(twin);
  ASSERT_FALSE(single.ok());
  const bool names_index = single.message().find("file_hash") != std::string::npos;
  EXPECT_TRUE(names_index) << single.message();

  auto twin_in_list = NewPhoto("2022/03", "a.jpg", "Image", "");
  twin_in_list->Id = first->Id + 1000;
  // The second record collides, so the whole list fails: x.jpg is not kept either, and the stored
  // a.jpg is unchanged.
  EXPECT_FALSE(photos().Save(Refs<Photo>{NewPhoto("x", "x.jpg", "Image", ""), twin_in_list}).ok());
  auto stored = photos().Get(Cond("file_hash = ?", "a.jpg"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ((*stored)->Id, first->Id);
  EXPECT_EQ((*stored)->Dir, "2021/05");
  EXPECT_EQ(CountRows(), 1);  // the whole list failed
}

TEST_P(DataSvcTest, UpdateSetsColumnsOnMatchingRowsOrOnAll) {
  Seed();
  // With Where, Update changes the five images; with a map, the three 2021 rows; with nothing,
  // every row.
  ASSERT_TRUE(photos().Update({{"type", "Picture"}}, Args().Where("type = ?", "Image")).ok());
  EXPECT_EQ(*photos().Count(Args().Where("type = 'Picture'")), 5);
  nlohmann::json map = {{"dir", "2021"}};
  ASSERT_TRUE(photos().Update({{"size", 7}}, Args().Map(map)).ok());
  EXPECT_EQ(*photos().Count(Args().Where("size = 7")), 3);
  ASSERT_TRUE(photos().Update({{"dir", ""}}).ok());  // no arguments: every row
  EXPECT_EQ(*photos().Count(Args().Where("dir = ''")), 6);
  EXPECT_EQ(photos().Update({{"nope", 1}}).message(), "unknown column \"nope\"");
}

TEST_P(DataSvcTest, RemoveAndPurge) {
  Seed();
  ASSERT_TRUE(photos().Remove(seeded_[0]->Id).ok());
  EXPECT_EQ(CountRows(), 5);
  ASSERT_TRUE(photos().Remove(*seeded_[1]).ok());  // a record read or saved matches its row
  EXPECT_EQ(CountRows(), 4);
  ASSERT_TRUE(photos().Remove(Cond("type = ?", "Video")).ok());
  EXPECT_EQ(CountRows(), 3);
  // An empty record gives no condition, and the call must fail instead of removing everything.
  EXPECT_FALSE(photos().Remove(Photo{}).ok());  // a record with no field set names no row
  EXPECT_EQ(CountRows(), 3);
  ASSERT_TRUE(photos().Purge(seeded_[2]->Id).ok());
  EXPECT_EQ(CountRows(), 2);
  ASSERT_TRUE(photos().Remove().ok());  // no arguments: every row
  EXPECT_EQ(CountRows(), 0);
  Seed();
  ASSERT_TRUE(photos().Purge().ok());
  EXPECT_EQ(CountRows(), 0);
}

TEST_P(DataSvcTest, TransSavesAllOrNothing) {
  auto a = NewPhoto("2021/05", "a.jpg", "Image", "");
  auto b = NewPhoto("2021/05", "b.jpg", "Image", "");
  auto c = NewPhoto("2021/05", "c.jpg", "Image", "");
  // Each step works through With(tx), so its writes belong to the transaction.
  const TxStep save_a = [&](Tx& tx) { return photos().With(tx).Save(a); };
  const TxStep save_bc = [&](Tx& tx) { return photos().With(tx).Save(Refs<Photo>{b, c}); };
  const TxStep fail = [](Tx&) { return Status::Error("changed my mind"); };

  // The failing last step rolls back the three saves.
  EXPECT_EQ(photos().Trans({save_a, save_bc, fail}).message(), "changed my mind");
  EXPECT_EQ(CountRows(), 0);
  // Identifiers written into a, b and c by the rolled-back attempt may remain. A save whose Id has
  // no row inserts that row, so the retry still stores three.
  ASSERT_TRUE(photos().Trans({save_a, save_bc}).ok());
  EXPECT_EQ(CountRows(), 3);
}

TEST_P(DataSvcTest, CachedReadsAnswerTheStoredObjects) {
  Seed();
  // The list is cached for 300 s under its arguments, so adding g.jpg does not change the repeated
  // call, which returns the same objects.
  auto images = photos().ListCache(300s, Args().Where("type = ?", "Image"));
  ASSERT_TRUE(images.ok()) << images.message();
  ASSERT_EQ(images->size(), 5u);
  ASSERT_TRUE(photos().Save(NewPhoto("2024/01", "g.jpg", "Image", "")).ok());
  auto again = photos().ListCache(300s, Args().Where("type = ?", "Image"));
  ASSERT_TRUE(again.ok());
  ASSERT_EQ(again->size(), 5u);  // from the cache, not the table
  EXPECT_EQ((*again)[0], (*images)[0]);

  // Different condition maps are different lists.
  nlohmann::json videos = {{"type", "Video"}};
  nlohmann::json pngs = {{"name", ".png"}};
  // Each map gets its own cache entry; the ".png" name condition finds only f.png.
  auto v = photos().ListCache(300s, Args().Map(videos));
  auto p = photos().ListCache(300s, Args().Map(pngs));
  ASSERT_TRUE(v.ok() && p.ok());
  EXPECT_EQ(Names(*v), std::vector<std::string>{"d.mp4"});
  EXPECT_EQ(Names(*p), std::vector<std::string>{"f.png"});

  auto one = photos().GetCache(300s, seeded_[1]->Id);
  auto same = photos().GetCache(300s, seeded_[1]->Id);
  ASSERT_TRUE(one.ok() && same.ok());
  EXPECT_EQ(*one, *same);  // the same record, not a copy
  // The cached record can be read straight from the service's Cache under the key GetFullKey
  // builds from the Id.
  EXPECT_EQ(photos().svc().Get<Photo>(photos().svc().GetFullKey(seeded_[1]->Id)), *one);

  // Misses are not stored: a record added later is found.
  auto later = NewPhoto("2024/01", "h.jpg", "Image", "");
  later->Id = 777;
  // A null result is not stored, so after row 777 is saved the same call finds it within the 300
  // s.
  auto miss = photos().GetCache(300s, 777);
  ASSERT_TRUE(miss.ok());
  EXPECT_EQ(*miss, nullptr);
  ASSERT_TRUE(photos().Save(later).ok());
  auto hit = photos().GetCache(300s, 777);
  ASSERT_TRUE(hit.ok());
  ASSERT_NE(*hit, nullptr);
  EXPECT_EQ((*hit)->Name, "h.jpg");
}

TEST_P(DataSvcTest, Uint64IsStoredAsItsDecimalText) {
  auto p = NewPhoto("2021/05", "a.jpg", "Image", "");
  // The largest uint64 must be stored as its decimal text and read back exactly.
  p->ImageHash.value = 18446744073709551615ull;
  ASSERT_TRUE(photos().Save(p).ok());
  auto raw = db().Query("SELECT image_hash FROM photo");
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->rows[0][0], Value("18446744073709551615"));
  auto got = photos().Get(p->Id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->ImageHash.value, 18446744073709551615ull);

  // Text with a fraction reads as its integer part, 12. Text without digits fails the read, and
  // the message includes the text.
  ASSERT_TRUE(db().Exec("UPDATE photo SET image_hash = '12.5'").ok());
  got = photos().Get(p->Id);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ((*got)->ImageHash.value, 12u);
  ASSERT_TRUE(db().Exec("UPDATE photo SET image_hash = 'abc'").ok());
  got = photos().Get(p->Id);
  ASSERT_FALSE(got.ok());
  EXPECT_NE(got.message().find("abc"), std::string::npos) << got.message();
}

TEST_P(DataSvcTest, MakeIsTheBaseOfACustomQuery) {
  Seed();
  // Make starts a query on the table. The distinct dirs of the images, in ascending order, merge a
  // and b into one 2021/05; d.mp4 is filtered out.
  auto rows = photos()
                  .Make()
                  .Select("dir, type")
                  .Distinct()
                  .Where("type = ?", "Image")
                  .Order("dir asc")
                  .FindRows();
  ASSERT_TRUE(rows.ok()) << rows.message();
  std::vector<std::string> dirs;
  for (const auto& r : rows->rows)
    dirs.push_back(r[0].Text());
  EXPECT_EQ(dirs, (std::vector<std::string>{"0000", "2021/05", "2021/07", "2023/05"}));
}

// Instantiates the suite once for each database backend.
QUILLET_ON_BOTH_DATABASES(DataSvcTest);

// Many writers at once, as the import workers are.
class ConcurrentInsertTest : public DataSvcTest {
 protected:
  // The idle limit matches the twenty writer threads below.
  PoolSettings Pool() const override { return {.max_idle = 20}; }
};

TEST_P(ConcurrentInsertTest, TwentyWritersOfAThousandRecordsEach) {
  constexpr int kThreads = 20, kEach = 1000;
  std::atomic<int> errors{0};
  std::vector<std::vector<int64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        auto p = NewPhoto("2021/05", std::to_string(t) + "-" + std::to_string(i) + ".jpg", "Image",
                          "2021-05-01 10:00:00");
        const Status st = photos().Save(p);
        if (!st.ok()) {
          // Only the first failure is reported, so a broken backend does not flood the output with
          // up to 20000 messages.
          if (errors++ == 0) ADD_FAILURE() << st.message();
          continue;
        }
        // Each thread writes only its own vector, so no lock is needed.
        ids[t].push_back(p->Id);
      }
    });
  }
  for (auto& th : threads)
    th.join();
  EXPECT_EQ(errors.load(), 0);
  std::set<int64_t> distinct;
  for (const auto& list : ids)
    distinct.insert(list.begin(), list.end());
  // All 20000 identifiers must be distinct across threads, and the table must hold exactly that
  // many rows with distinct ids.
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(CountRows(), kThreads * kEach);
  auto stored = db().Query("SELECT count(DISTINCT id) FROM photo");
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->rows[0][0], Value(kThreads * kEach));
}

QUILLET_ON_BOTH_DATABASES(ConcurrentInsertTest);

}  // namespace
}  // namespace quillet
