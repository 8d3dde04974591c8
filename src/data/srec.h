// Srec: a node of a labelled tree handed to the pages (the folder tree of
// the library). A plain value; any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "data/record.h"

namespace quillet {

struct Srec {
  int64_t Id = 0;
  std::string Key;   // what the pages send back when the node is chosen
  std::string Name;  // the label
  std::string Desc;  // shown beside the label; empty when none
  Refs<Srec> Children;

  static const FieldTable<Srec>& Table();
};

/// The node with "children": null when it has none.
void to_json(nlohmann::json& out, const Srec& node);
/// A tree (its root nodes) as an array, or null when it is empty.
nlohmann::json TreeJson(const Refs<Srec>& roots);

}  // namespace quillet
