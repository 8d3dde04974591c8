// The picture hashes of every photo of the library, newest first, kept in
// memory for the look-alike search: loaded once, then brought up to date
// before each use by reading only the photos the media table's change list
// names (see media_index.h), whoever changed them. A library without a
// change list is read again at each use, ids, dates and hashes only. Any
// thread; one refresh at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/status.h"
#include "data/db.h"

namespace quillet {

class PhotoHashes {
 public:
  /// The photos in the order the look-alike search takes them: by date
  /// taken, newest first (undated last), equal dates by id, highest first.
  struct List {
    std::vector<int64_t> ids;
    std::vector<uint64_t> hashes;
    std::vector<int64_t> pixels;  // width x height as the record gives them; 0 when unknown
  };

  /// `changes`: the database keeps the change list.
  PhotoHashes(Session& s, bool changes) : s_(&s), changes_(changes) {}

  /// The list as the media table holds it now.
  Result<std::shared_ptr<const List>> Current();

 private:
  struct Entry {
    uint64_t taken;  // the date's digits as a number; 0 when undated
    int64_t id;
    uint64_t hash;
    int64_t pixels;
  };

  // Reads every photo; false in `regular` when a date is not of the form
  // the program writes, whose order only the database can give.
  Result<std::vector<Entry>> Read(const std::string& where, std::span<const Value> values,
                                  bool& regular);
  Status LoadAll();
  Status CatchUp(int64_t latest);
  Result<std::shared_ptr<const List>> ListInDatabaseOrder();
  void Publish();

  Session* s_;
  bool changes_;
  std::mutex mu_;
  int64_t seen_ = -1;  // the latest change the entries hold; -1 before the first load
  bool regular_ = true;
  std::vector<Entry> entries_;  // newest first
  std::shared_ptr<const List> list_;
};

}  // namespace quillet
