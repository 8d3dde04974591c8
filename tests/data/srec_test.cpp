/*
 * Checks how Srec tree nodes, with an id, a key, a name, a description and children, are written
 * as JSON.
 */
#include "data/srec.h"

#include <gtest/gtest.h>

namespace quillet {
namespace {

TEST(Srec, ChildrenAreNullWhenThereAreNone) {
  const Srec leaf{0, "2021/05", "2021/05", "Shenzhen", {}};
  // A node without children writes null, not an empty list.
  EXPECT_EQ(nlohmann::json(leaf).dump(),
            R"({"children":null,"desc":"Shenzhen","id":0,"key":"2021/05","name":"2021/05"})");
}

TEST(Srec, WritesATreeInOrder) {
  auto year = std::make_shared<Srec>(Srec{0, "2021", "2021", "", {}});
  year->Children.push_back(std::make_shared<Srec>(Srec{0, "2021/07", "2021/07", "A", {}}));
  year->Children.push_back(std::make_shared<Srec>(Srec{0, "2021/05", "2021/05", "B,C", {}}));
  // Children stay in insertion order rather than key order, and a tree with no roots writes null
  // instead of an empty array.
  const nlohmann::json tree = TreeJson({year});
  ASSERT_TRUE(tree.is_array());
  ASSERT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree[0]["key"], "2021");
  ASSERT_EQ(tree[0]["children"].size(), 2u);
  EXPECT_EQ(tree[0]["children"][0]["key"], "2021/07");
  EXPECT_EQ(tree[0]["children"][1]["desc"], "B,C");
  EXPECT_TRUE(tree[0]["children"][1]["children"].is_null());
}

TEST(Srec, AnEmptyTreeIsNull) {
  EXPECT_TRUE(TreeJson({}).is_null());
}

}  // namespace
}  // namespace quillet
