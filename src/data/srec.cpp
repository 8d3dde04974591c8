/*
 * Gives Srec its field table and writes a node tree to JSON. The table stores Id as the primary
 * key and Key, Name and Desc as plain columns; Children is left out. Each node is written as its
 * fields plus a "children" key, recursing through TreeJson.
 */
#include "data/srec.h"

namespace quillet {

const FieldTable<Srec>& Srec::Table() {
  static const FieldTable<Srec> table("Srec", {
                                                  {"Id", &Srec::Id, Column::kPrimaryKey},
                                                  {"Key", &Srec::Key},
                                                  {"Name", &Srec::Name},
                                                  {"Desc", &Srec::Desc},
                                              });
  return table;
}

void to_json(nlohmann::json& out, const Srec& node) {
  out = nlohmann::json::object();
  for (const Field<Srec>& f : Srec::Table().fields())
    f.ToJson(node, out);
  out["children"] = TreeJson(node.Children);
}

nlohmann::json TreeJson(const Refs<Srec>& roots) {
  // An empty list gives null, so a leaf's "children" is null rather than [].
  if (roots.empty()) return nullptr;
  nlohmann::json out = nlohmann::json::array();
  for (const auto& r : roots)
    out.push_back(r ? nlohmann::json(*r) : nlohmann::json());
  return out;
}

}  // namespace quillet
