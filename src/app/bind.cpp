#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "app/app.h"
#include "data/query.h"
#include "data/record.h"

namespace quillet {

namespace {

using nlohmann::json;
using Answer = Result<std::optional<json>>;

// Arguments as the pages send them, one converter per parameter type of a
// bound method: null is the zero value of its type; a value of another
// kind is refused as an InvalidArgument, before the method runs. A method
// with a parameter of another type cannot be bound.
template <class T>
struct Arg;

template <>
struct Arg<std::string> {
  static Result<std::string> From(const json& v) {
    if (v.is_null()) return std::string();
    if (!v.is_string()) return Status::InvalidArgument("expected a text, got " + v.dump());
    return v.get<std::string>();
  }
};

// A number as WholeNumber reads it: cut toward zero; one written with a
// fraction or an exponent that int64_t cannot hold is 0.
template <>
struct Arg<int64_t> {
  static Result<int64_t> From(const json& v) {
    if (v.is_null()) return int64_t{0};
    if (!v.is_number()) return Status::InvalidArgument("expected a number, got " + v.dump());
    return WholeNumber(v);
  }
};

// Taken as it is, null included.
template <>
struct Arg<json> {
  static Result<json> From(const json& v) { return v; }
};

template <>
struct Arg<Conditions> {
  static Result<Conditions> From(const json& v) {
    if (v.is_null()) return Conditions{};
    if (!v.is_object()) return Status::InvalidArgument("expected a JSON object, got " + v.dump());
    return Conditions{v};
  }
};

template <>
struct Arg<UnusedArg> {
  static Result<UnusedArg> From(const json&) { return UnusedArg{}; }
};

template <Record T>
Result<T> RecordArg(const json& v) {
  T record;
  if (v.is_null()) return record;
  if (Status s = FromJson(v, record); !s.ok()) return Status::InvalidArgument(s.message());
  return record;
}

template <>
struct Arg<Setting> {
  static Result<Setting> From(const json& v) { return RecordArg<Setting>(v); }
};

// A media record as the pages send it back to be saved. Its picture hash
// is not read: the program makes it again from the saved file, and a page
// cannot hold it, as JavaScript numbers round a 64-bit hash (up to 2^64,
// which no Uint64 holds) and a page may send it as a text.
template <>
struct Arg<Media> {
  static Result<Media> From(const json& v) {
    if (!v.is_object()) return RecordArg<Media>(v);
    json without_hash = v;
    without_hash.erase("imageHash");
    return RecordArg<Media>(without_hash);
  }
};

// Results as the pages receive them: a Status has no value, a Result its
// value or its error, anything else (a record) its JSON.
Answer AnswerOf(const Status& s) {
  if (!s.ok()) return s;
  return std::optional<json>();
}

template <class T>
Answer AnswerOf(const Result<T>& r) {
  if (!r.ok()) return r.status();
  return std::optional<json>(json(*r));
}

template <class T>
Answer AnswerOf(const T& value) {
  return std::optional<json>(json(value));
}

// Calls `method` with each argument converted to its parameter's type, or
// answers the error of the first that cannot be.
template <class C, class R, class... P, size_t... I>
Answer Invoke(const C& object, R (C::*method)(P...) const, const json& args,
              std::index_sequence<I...>) {
  std::tuple<Result<std::decay_t<P>>...> converted{Arg<std::decay_t<P>>::From(args[I])...};
  Status failed;
  (void)((std::get<I>(converted).ok() || (failed = std::get<I>(converted).status(), false)) && ...);
  if (!failed.ok()) return failed;
  return AnswerOf((object.*method)(*std::get<I>(converted)...));
}

// Binds `method` of `object` under `name`, taking as many arguments as it
// has parameters.
template <class C, class R, class... P>
void BindMethod(const BindFunction& bind, const C& object, std::string name,
                R (C::*method)(P...) const) {
  bind(std::move(name), static_cast<int>(sizeof...(P)), [&object, method](const json& args) {
    return Invoke(object, method, args, std::index_sequence_for<P...>{});
  });
}

}  // namespace

void BindApp(const App& app, const BindFunction& bind) {
  const auto add = [&](std::string name, auto method) {
    BindMethod(bind, app, std::move(name), method);
  };
  add("HasWindow", &App::HasWindow);
  add("OpenDirDialog", &App::OpenDirDialog);
  add("SaveAsDialog", &App::SaveAsDialog);
  add("ListMedias", &App::ListMedias);
  add("ListMediaDirs", &App::ListMediaDirs);
  add("ListSimilarMedias", &App::ListSimilarMedias);
  add("RemoveMedia", &App::RemoveMedia);
  add("RemoveSimilarMedia", &App::RemoveSimilarMedia);
  add("SaveMedia", &App::SaveMedia);
  add("StatMedias", &App::StatMedias);
  add("ResetMediaLocations", &App::ResetMediaLocations);
  add("GetSetting", &App::GetSetting);
  add("SaveSetting", &App::SaveSetting);
  add("ListFolders", &App::ListFolders);
  add("MakeFolder", &App::MakeFolder);
  add("ImportMedias", &App::ImportMedias);
  add("SyncMedias", &App::SyncMedias);
  add("BackupMedias", &App::BackupMedias);
  add("UpdateMediaLocations", &App::UpdateMediaLocations);
}

}  // namespace quillet
