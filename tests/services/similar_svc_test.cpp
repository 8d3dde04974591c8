#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "base/files.h"
#include "data/test_db.h"
#include "library_test.h"
#include "services/media_svc.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using testing::BackendTest;
using testing::TempDir;

class SimilarSvcTest : public testing::LibraryTest {
 protected:
  // A photo (or video) taken on day `day` of 2021 with the picture hash `hash`.
  int64_t Add(const std::string& name, uint64_t hash, int day, const std::string& type = "Image",
              const std::string& width = "", const std::string& height = "") {
    Media m;
    m.Type = type;
    m.Width = width;
    m.Height = height;
    m.Dir = "2021/01";
    m.Name = name;
    m.FileHash = name;
    m.ImageHash.value = hash;
    char taken[32];
    std::snprintf(taken, sizeof taken, "2021-%02d-%02d 10:00:00", 1 + day / 28, 1 + day % 28);
    m.DatetimeOriginal = taken;
    EXPECT_TRUE(svc_->data().Save(&m).ok());
    return m.Id;
  }
  std::vector<std::string> Names(int64_t page, int64_t size, int64_t threshold,
                                 int64_t* count = nullptr) {
    auto got = svc_->ListSimilarMedias(page, size, threshold);
    EXPECT_TRUE(got.ok()) << got.message();
    std::vector<std::string> names;
    if (!got.ok()) return names;
    for (const auto& m : got->rows)
      names.push_back(m->Name);
    if (count != nullptr) *count = got->count;
    return names;
  }
};

TEST_P(SimilarSvcTest, ThresholdsDecideWhatIsAlike) {
  Add("a", 0xFF00, 3);
  Add("b", 0xFF00, 2);           // equal to a
  Add("c", 0xFF01, 1);           // one bit from a and b
  Add("d", ~uint64_t{0}, 0);     // far from all
  Add("v", 0xFF00, 4, "Video");  // videos never appear
  const struct {
    int64_t threshold;
    std::vector<std::string> want;
  } cases[] = {
      {0, {}},
      {-3, {}},
      {1, {"b", "a"}},
      {2, {"c", "b", "a"}},
      {65, {"d", "c", "b", "a"}},
      {1000, {"d", "c", "b", "a"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Names(1, 10, c.threshold), c.want) << c.threshold;
}

TEST_P(SimilarSvcTest, UnhashedPhotosAreAlikeAndChainsAreOneGroup) {
  const uint64_t far = 0xFFFF000000000000;  // far from the unhashed ones
  Add("A", far | 0b0011, 9);                // newest
  Add("B", far | 0b1100, 8);
  Add("C", far | 0b0111, 7);  // one bit from A, two from B
  Add("z1", 0, 5);
  Add("z2", 0, 4);
  // A~C and B~C (fewer than 4 bits apart), A and B 4 bits apart: one
  // group, oldest first; the unhashed photos another, after it as its
  // oldest photo is older.
  EXPECT_EQ(Names(1, 10, 4), (std::vector<std::string>{"C", "B", "A", "z2", "z1"}));
}

// Rows of the list as the pages get them: name and group.
using Row = std::pair<std::string, int64_t>;

TEST_P(SimilarSvcTest, GroupsComeTogetherBestKeptFirst) {
  const uint64_t far = 0xFFFF000000000000;
  // A chain a~b~c (a and c six bits apart) and a pair d~e, taken on days
  // mixed among each other, and one photo alike to none.
  Add("a", 0x0, 30, "Image", "4000", "3000");  // the largest of its group
  Add("d", far, 25, "Image", "800", "600");
  Add("b", 0x7, 20, "Image", "800", "600");
  Add("x", 0x0f0f0f0f0f0f0f0f, 18, "Image", "800", "600");
  Add("e", far | 0x1, 15, "Image", "800", "600");
  Add("c", 0x3f, 10, "Image", "800", "600");
  Add("f", far | 0x2, 5, "Image", "", "");  // no size: after the others
  auto page = svc_->ListSimilarMedias(1, 10, 4);
  ASSERT_TRUE(page.ok()) << page.message();
  std::vector<Row> rows;
  for (size_t i = 0; i < page->rows.size(); ++i)
    rows.emplace_back(page->rows[i]->Name, page->groups.at(i));
  // Within a group the largest, then the oldest; the groups newest first
  // by their first photo (a on day 30, e on day 15).
  const std::vector<Row> want{{"a", 0}, {"c", 0}, {"b", 0}, {"e", 1}, {"d", 1}, {"f", 1}};
  EXPECT_EQ(rows, want);
  EXPECT_EQ(page->count, 6);
  // Pages cut through a group; the numbers stay those of the whole list.
  auto second = svc_->ListSimilarMedias(2, 4, 4);
  ASSERT_TRUE(second.ok());
  ASSERT_EQ(second->rows.size(), 2u);
  EXPECT_EQ(second->rows[0]->Name, "d");
  EXPECT_EQ(second->groups, (std::vector<int64_t>{1, 1}));
}

TEST_P(SimilarSvcTest, ARemovalLeavesTheOtherGroupsInPlace) {
  // Three groups of three photos each, their days interleaved so that
  // the photos of one group lie between those of the others.
  std::map<std::string, int64_t> ids;
  const uint64_t bases[] = {0x0, 0xFFFF000000000000, 0x00000000FFFF0000};
  for (int g = 0; g < 3; ++g) {
    for (int k = 0; k < 3; ++k) {
      const std::string name = std::string(1, static_cast<char>('p' + g)) + std::to_string(k);
      ids[name] = Add(name, bases[g] | (uint64_t{1} << k), 50 - (k * 3 + g), "Image", "800", "600");
      ASSERT_TRUE(MakeDir(storage() + "/2021/01").ok());
      testing::WriteFile(storage() + "/2021/01/" + name, name);
    }
  }
  // The photos of the other groups keep their order, and the group of
  // the one removed stays together, whether it lost its first photo (r2,
  // the oldest of r) or another.
  const auto others = [](std::vector<std::string> names, char group) {
    std::erase_if(names, [&](const std::string& n) { return n[0] == group; });
    return names;
  };
  for (const std::string gone : {"q0", "r2", "p1"}) {
    SCOPED_TRACE(gone);
    const std::vector<std::string> was = Names(1, 20, 3);
    ASSERT_TRUE(svc_->RemoveSimilarMedia(ids[gone]).ok());
    const std::vector<std::string> now = Names(1, 20, 3);
    ASSERT_EQ(now.size(), was.size() - 1);
    EXPECT_EQ(others(now, gone[0]), others(was, gone[0]));
    const auto first =
        std::find_if(now.begin(), now.end(), [&](const std::string& n) { return n[0] == gone[0]; });
    EXPECT_EQ(std::count_if(now.begin(), now.end(),
                            [&](const std::string& n) { return n[0] == gone[0]; }),
              2);
    ASSERT_NE(first, now.end());
    ASSERT_LT(first + 1, now.end());
    EXPECT_EQ((*(first + 1))[0], gone[0]);
    if (gone != "r2") {
      std::vector<std::string> want = was;
      std::erase(want, gone);
      EXPECT_EQ(now, want) << "a photo other than the first leaves the list as it was";
    }
  }
}

TEST_P(SimilarSvcTest, PagesComeFromTheKeptListUntilARemoval) {
  std::vector<int64_t> ids;
  for (int i = 0; i < 25; ++i)
    ids.push_back(Add("p" + std::to_string(100 + i), 42, 100 - i));
  int64_t count = 0;
  EXPECT_EQ(Names(1, 10, 1, &count).size(), 10u);
  EXPECT_EQ(count, 25);
  EXPECT_EQ(Names(3, 10, 1, &count).size(), 5u);
  EXPECT_EQ(Names(4, 10, 1, &count).size(), 0u);
  EXPECT_EQ(count, 25);
  // Later pages use the kept list, whatever threshold they name.
  EXPECT_EQ(Names(2, 10, 0, &count).size(), 10u);
  // Pages and sizes from outside whose products overflow read nothing.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::pair<int64_t, int64_t> huge[] = {
      {kMax, 10}, {2, kMax}, {kMax, kMax}, {kMax / 2 + 2, 2}, {3, kMax / 2}};
  for (const auto& [page, size] : huge)
    EXPECT_TRUE(Names(page, size, 1).empty()) << page << " " << size;
  EXPECT_EQ(Names(1, kMax, 1).size(), 25u);

  ASSERT_TRUE(svc_->RemoveSimilarMedia(ids[0]).ok());
  Names(2, 10, 1, &count);
  EXPECT_EQ(count, 24) << "computed anew after the removal";
  EXPECT_EQ(Names(1, 10, 1).front(), "p124") << "the oldest first";
}

TEST_P(SimilarSvcTest, EveryRemovalDropsTheKeptList) {
  const struct {
    const char* how;
    Status (MediaSvc::*remove)(int64_t) const;
  } removals[] = {
      {"from the photos", &MediaSvc::RemoveMedia},
      {"from the look-alikes", &MediaSvc::RemoveSimilarMedia},
  };
  int round = 0;
  for (const auto& removal : removals) {
    SCOPED_TRACE(removal.how);
    std::map<std::string, int64_t> ids;
    for (int i = 0; i < 25; ++i) {
      const std::string name = "r" + std::to_string(round) + "_" + std::to_string(100 + i);
      ids[name] = Add(name, 42, 100 - i);
      // The removal moves the photo's file to the recycle bin.
      ASSERT_TRUE(MakeDir(storage() + "/2021/01").ok());
      testing::WriteFile(storage() + "/2021/01/" + name, name);
    }
    int64_t count = 0;
    Names(1, 10, 1, &count);
    const std::vector<std::string> second = Names(2, 10, 1);
    ASSERT_EQ(second.size(), 10u);
    const std::string gone = second[3];
    ASSERT_TRUE((svc_.get()->*removal.remove)(ids[gone]).ok());
    EXPECT_TRUE(Exist(storage() + "/recyclebin/" + gone));

    const std::vector<std::string> again = Names(2, 10, 1, &count);
    EXPECT_EQ(count, 24) << "computed anew after the removal";
    EXPECT_EQ(std::count(again.begin(), again.end(), gone), 0);
    // Clean up for the next round.
    for (const auto& [name, id] : ids) {
      if (name != gone) {
        ASSERT_TRUE(svc_->RemoveMedia(id).ok());
      }
    }
    ++round;
  }
}

QUILLET_ON_BOTH_DATABASES(SimilarSvcTest);

}  // namespace
}  // namespace quillet
