#include "app/app.h"
#include "data/query.h"

namespace quillet {

namespace {

using nlohmann::json;
using Answer = Result<std::optional<json>>;

// Arguments as the pages send them: null is the zero value of its type.
Result<std::string> TextArg(const json& v) {
  if (v.is_null()) return std::string();
  if (!v.is_string()) return Result<std::string>::Error("expected a text, got " + v.dump());
  return v.get<std::string>();
}

// A number as WholeNumber reads it: cut toward zero; one written with a
// fraction or an exponent that int64_t cannot hold is 0.
Result<int64_t> NumberArg(const json& v) {
  if (v.is_null()) return int64_t{0};
  if (!v.is_number()) return Result<int64_t>::Error("expected a number, got " + v.dump());
  return WholeNumber(v);
}

template <class T>
Result<T> RecordArg(const json& v) {
  T record;
  if (v.is_null()) return record;
  if (Status s = FromJson(v, record); !s.ok()) return s;
  return record;
}

// A media record as the pages send it back to be saved. Its picture hash
// is not read: the program makes it again from the saved file, and a page
// cannot hold it, as JavaScript numbers round a 64-bit hash (up to 2^64,
// which no Uint64 holds) and a page may send it as a text.
Result<Media> EditedMediaArg(const json& v) {
  if (!v.is_object()) return RecordArg<Media>(v);
  json without_hash = v;
  without_hash.erase("imageHash");
  return RecordArg<Media>(without_hash);
}

Answer None(const Status& s) {
  if (!s.ok()) return s;
  return std::optional<json>();
}

// Calls `call` with the converted argument, or answers the conversion's error.
template <class A, class F>
Answer With(const Result<A>& arg, const F& call) {
  if (!arg.ok()) return arg.status();
  return call(*arg);
}

template <class T>
Answer Some(const Result<T>& r) {
  if (!r.ok()) return r.status();
  return std::optional<json>(json(*r));
}

}  // namespace

void BindApp(const App& app,
             const std::function<void(std::string name, int arity, JsonMethod)>& bind) {
  const App* a = &app;
  bind("OpenDirDialog", 0, [a](const json&) { return Some(a->OpenDirDialog()); });
  bind("SaveAsDialog", 2, [a](const json& args) {
    return With(TextArg(args[0]), [&](const std::string& folder) {
      return With(TextArg(args[1]),
                  [&](const std::string& name) { return None(a->SaveAsDialog(folder, name)); });
    });
  });
  bind("ListMedias", 1, [a](const json& args) { return Some(a->ListMedias(args[0])); });
  bind("ListMediaDirs", 1, [a](const json& args) {
    return With(TextArg(args[0]), [a](const std::string& t) { return Some(a->ListMediaDirs(t)); });
  });
  bind("ListSimilarMedias", 1,
       [a](const json& args) { return Some(a->ListSimilarMedias(args[0])); });
  bind("RemoveMedia", 1, [a](const json& args) {
    return With(NumberArg(args[0]), [a](int64_t id) { return None(a->RemoveMedia(id)); });
  });
  bind("RemoveSimilarMedia", 1, [a](const json& args) {
    return With(NumberArg(args[0]), [a](int64_t id) { return None(a->RemoveSimilarMedia(id)); });
  });
  bind("SaveMedia", 1, [a](const json& args) {
    return With(EditedMediaArg(args[0]), [a](const Media& m) { return None(a->SaveMedia(m)); });
  });
  bind("StatMedias", 0, [a](const json&) { return Some(a->StatMedias()); });
  bind("ResetMediaLocations", 0, [a](const json&) { return None(a->ResetMediaLocations()); });
  bind("GetSetting", 1,
       [a](const json&) -> Answer { return std::optional<json>(ToJson(a->GetSetting())); });
  bind("SaveSetting", 1, [a](const json& args) {
    return With(RecordArg<Setting>(args[0]),
                [a](const Setting& s) { return None(a->SaveSetting(s)); });
  });
  bind("ListFolders", 1, [a](const json& args) {
    return With(TextArg(args[0]), [a](const std::string& p) { return Some(a->ListFolders(p)); });
  });
  bind("ImportMedias", 1, [a](const json& args) {
    return With(TextArg(args[0]), [a](const std::string& f) { return None(a->ImportMedias(f)); });
  });
  bind("SyncMedias", 0, [a](const json&) { return None(a->SyncMedias()); });
  bind("BackupMedias", 0, [a](const json&) { return None(a->BackupMedias()); });
  bind("UpdateMediaLocations", 0, [a](const json&) { return None(a->UpdateMediaLocations()); });
}

}  // namespace quillet
