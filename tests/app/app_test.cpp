// The bound methods and the library jobs as the pages reach them: over HTTP
// to a running server on a real SQLite library, progress over the event
// stream.
#include "app/app.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <regex>
#include <set>

#include "base/error_codes.h"
#include "base/files.h"
#include "base/layout.h"
#include "base/startup.h"
#include "base/system.h"
#include "base/text.h"
#include "data/test_db.h"
#include "fixtures.h"
#include "http/server.h"
#include "media/attrs.h"
#include "media_test_util.h"
#include "net/htp.h"
#include "services/similar.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using nlohmann::json;
using testing::ListDir;
using testing::MakeNoise;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

const PageFiles kNoPages = {{"/index.html", {"<html></html>", "text/html"}}};

// The shell of a window whose user picks what the test says.
class TestShell final : public ShellContext {
 public:
  explicit TestShell(WebServer& server) : server_(server) {}
  void Emit(std::string_view name, int64_t index, int64_t count) override {
    if (on_emit) on_emit(name, index, count);
    server_.Publish(name, json::array({index, count}));
  }
  // Called on the job's worker for each progress event, before it is sent.
  std::function<void(std::string_view, int64_t, int64_t)> on_emit;
  Result<std::string> ChooseFolder() override {
    if (!failure.empty()) return Result<std::string>::Error(failure);
    return folder;
  }
  Result<std::string> ChooseSaveFile(const std::string&, const std::string&) override {
    if (!failure.empty()) return Result<std::string>::Error(failure);
    return save_as;
  }
  bool HasWindow() const override { return window; }
  std::string folder, save_as;
  bool window = true;
  std::string failure;  // the dialogs' own error when not empty

 private:
  WebServer& server_;
};

class AppTest : public testing::ShanghaiTime {
 protected:
  void SetUp() override {
    ShanghaiTime::SetUp();
    testing::QuietLog();
    db_ = std::make_unique<testing::TestDb>(testing::Backend::kSqlite, PoolSettings{}, db_file_);
    ASSERT_TRUE(db_->ok());
    settings_ =
        std::make_unique<SettingSvc>(NewDataSvc<Setting>("olvan:settings", db_->db(), db_->ids()));
    Setting s = DefaultSetting();
    s.StorageDir = dir_ / "albums";
    s.BackupDir = dir_ / "albums_backup";
    ASSERT_TRUE(settings_->SaveSetting(s).ok());
    media_ = std::make_unique<MediaSvc>(NewDataSvc<Media>("olvan:medias", db_->db(), db_->ids()),
                                        *settings_, locate_here_ ? nullptr : &no_location_service_);
    app_ = std::make_unique<App>(*media_, *settings_);
    app_->Startup(&shell_);
    BindApp(*app_, [this](std::string name, int arity, JsonMethod m) {
      server_.Bind(std::move(name), arity, std::move(m));
    });
    ASSERT_TRUE(server_.Start().ok());
  }

  // Calls a bound method; answers the status and the body.
  std::pair<int, std::string> Call(const std::string& method, const json& args) {
    return Post(method, args.dump());
  }
  // Calls a bound method with `body` as its arguments, as it is.
  std::pair<int, std::string> Post(const std::string& method, const std::string& body) {
    httplib::Client c("127.0.0.1", server_.port());
    c.set_read_timeout(300, 0);
    auto res = c.Post(("/api/" + method).c_str(), {{"Cookie", cookie_}}, body, "application/json");
    return res ? std::pair{res->status, res->body} : std::pair{-1, std::string()};
  }
  json Json(const std::string& method, const json& args) {
    auto [status, body] = Call(method, args);
    EXPECT_EQ(status, 200) << method << ": " << body;
    return body.empty() ? json() : json::parse(body);
  }
  // Runs `job` while reading the event stream; answers the events of `name`.
  std::vector<std::pair<int64_t, int64_t>> Events(const std::string& name,
                                                  const std::function<void()>& job) {
    std::vector<std::pair<int64_t, int64_t>> events;
    std::promise<void> open;
    std::atomic<bool> done{false};
    auto reader = std::async(std::launch::async, [&] {
      httplib::Client c("127.0.0.1", server_.port());
      std::string buffer, event;
      bool opened = false;
      c.Get("/api/events", {{"Cookie", cookie_}}, [&](const char* data, size_t n) {
        if (!opened) open.set_value(), opened = true;
        buffer.append(data, n);
        for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
          const std::string line = buffer.substr(0, end);
          buffer.erase(0, end + 1);
          if (line.starts_with("event: ")) event = line.substr(7);
          if (line.starts_with("data: ") && event == name) {
            const json d = json::parse(line.substr(6));
            events.emplace_back(d[0].get<int64_t>(), d[1].get<int64_t>());
          }
          if (line.starts_with("data: ") && event == "done") return false;
        }
        return true;
      });
      if (!opened) open.set_value();
    });
    open.get_future().wait();
    job();
    server_.Publish("done", json::array());
    reader.get();
    return events;
  }
  std::string Storage() const { return dir_ / "albums"; }
  void SetFolders(const std::string& storage, const std::string& backup) {
    Setting s = settings_->GetSetting();
    s.StorageDir = storage;
    s.BackupDir = backup;
    ASSERT_TRUE(settings_->SaveSetting(s).ok());
  }
  std::string Photo(const std::string& path, const std::string& date) {
    EXPECT_TRUE(MakeDir(DirName(path)).ok());
    MakeNoise(path, 48, 32);
    testing::ExifWrite(path, {"-DateTimeOriginal=" + date});
    return path;
  }

  TempDir dir_;
  std::string db_file_;  // the library's SQLite file; one in the test's folder when empty
  std::unique_ptr<testing::TestDb> db_;
  const HtpClient no_location_service_{HtpOptions{}};  // none reaches it
  bool locate_here_ = false;  // no location service: places from this machine
  std::unique_ptr<SettingSvc> settings_;
  std::unique_ptr<MediaSvc> media_;
  std::unique_ptr<App> app_;
  const std::string token_ = NewSessionToken();
  WebServer server_{token_, &kNoPages};
  TestShell shell_{server_};
  std::string cookie_ = std::string(WebServer::kCookie) + "=" + token_;
};

// Every file below `root` with its bytes, by its path relative to `root`,
// less the markers that say whose folder it is.
std::map<std::string, std::string> FilesBelow(const std::string& root) {
  std::map<std::string, std::string> files;
  if (!Exist(root)) return files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(testing::FsPath(root))) {
    const std::string name = testing::PathText(e.path().filename());
    if (e.is_regular_file() && name != kLibraryMarker && name != kBackupMarker) {
      files[testing::PathText(std::filesystem::relative(e.path(), testing::FsPath(root)))] =
          ReadFile(testing::PathText(e.path()));
    }
  }
  return files;
}

// Every file and folder below `root`, as paths relative to it, less those
// at or below `except`.
std::set<std::string> Tree(const std::string& root, const std::string& except = "") {
  std::set<std::string> all;
  for (const auto& e : std::filesystem::recursive_directory_iterator(testing::FsPath(root))) {
    const std::string rel =
        testing::PathText(std::filesystem::relative(e.path(), testing::FsPath(root)));
    if (except.empty() || (rel != except && !rel.starts_with(except + "/"))) all.insert(rel);
  }
  return all;
}

// Stores a record without a file, as the lists see it.
void Store(const MediaSvc& media, const std::string& name, const std::string& type,
           const std::string& make, const std::string& taken) {
  Media m;
  m.Type = type, m.Dir = "2021/05", m.Name = name, m.FileHash = name, m.Make = make;
  m.DatetimeOriginal = taken;
  ASSERT_TRUE(media.data().Save(&m).ok());
}

TEST(WindowTitle, ChineseOnlyForExactlyZhCn) {
  EXPECT_EQ(WindowTitle("zh-CN"), "青羽集");
  for (const char* other : {"zh-TW", "zh-cn", "zh", "en-US", "und", ""}) {
    EXPECT_EQ(WindowTitle(other), "Quillet") << other;
  }
}

// The look-alike rows carry their group's number beside the record.
TEST_F(AppTest, SimilarRowsCarryTheirGroup) {
  Store(*media_, "a.jpg", "Image", "", "2021-01-02 00:00:00");
  Store(*media_, "b.jpg", "Image", "", "2021-01-01 00:00:00");
  const json got =
      Json("ListSimilarMedias", json::array({{{"page", 1}, {"size", 10}, {"threshold", 10}}}));
  EXPECT_EQ(got["count"], 2);
  ASSERT_EQ(got["rows"].size(), 2u);
  for (const json& row : got["rows"]) {
    EXPECT_EQ(row["group"], 0) << row.dump();
    EXPECT_TRUE(row.contains("name")) << row.dump();
  }
  EXPECT_EQ(got["rows"][0]["name"], "b.jpg") << "the oldest first";
}

TEST_F(AppTest, ResultShapes) {
  const json setting = Json("GetSetting", json::array({nullptr}));
  EXPECT_EQ(setting.size(), 11u);
  for (const char* key : {"id", "appSite", "appUrl", "appVer", "email", "locale", "theme",
                          "pageCols", "pageSize", "storageDir", "backupDir"}) {
    EXPECT_TRUE(setting.contains(key)) << key;
  }
  EXPECT_EQ(Json("StatMedias", json::array()), (json{{"files", 0}, {"medias", 0}}));
  EXPECT_TRUE(Json("ListMediaDirs", json::array({"Video"})).is_null());
  EXPECT_EQ(Json("ListSimilarMedias", json::array({{{"page", 1}, {"size", 10}}})),
            (json{{"rows", json::array()}, {"count", 0}}));
  auto [status, body] = Call("RemoveMedia", json::array({12345}));
  EXPECT_EQ(status, 500);
  EXPECT_NE(body.find("12345"), std::string::npos);
  EXPECT_EQ(Json("ResetMediaLocations", json::array()), (json{{"reset", 0}}));

  // An id naming no record, out of range or not a number removes nothing:
  // a number fails in the method, anything else (the id of the one record
  // written as a text too) is refused before it.
  Store(*media_, "kept.jpg", "Image", "", "2021-01-01 00:00:00");
  const auto kept =
      Json("ListMedias", json::array({json::object()}))["rows"][0]["id"].get<int64_t>();
  for (const char* method : {"RemoveMedia", "RemoveSimilarMedia"}) {
    for (const json& id : {json(12345), json(1e300), json(-1e300), json(1.8e19)}) {
      EXPECT_EQ(Call(method, json::array({id})).first, 500) << method << " " << id.dump();
    }
    for (const json& id : {json(std::to_string(kept)), json(true), json::array({kept})}) {
      EXPECT_EQ(Call(method, json::array({id})).first, 400) << method << " " << id.dump();
    }
  }
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1);
}

// The pages send each method as many arguments as their bridge lists for
// it, nulls for those left out; every method takes that many.
TEST_F(AppTest, EachMethodTakesTheArgumentsThePagesSend) {
  std::map<std::string, int> bound;
  BindApp(*app_, [&](std::string name, int arity, JsonMethod) { bound[name] = arity; });
  const std::string bridge = ReadFile(std::string(QUILLET_SOURCE_DIR) + "/gui/src/api/bridge.js");
  const size_t table = bridge.find("export const METHODS");
  ASSERT_NE(table, std::string::npos);
  const std::string methods = bridge.substr(table, bridge.find("})", table) - table);
  std::map<std::string, int> sent;
  const std::regex entry(R"((\w+): (\d+),)");
  for (auto it = std::sregex_iterator(methods.begin(), methods.end(), entry);
       it != std::sregex_iterator(); ++it) {
    sent[(*it)[1]] = std::stoi((*it)[2]);
  }
  EXPECT_EQ(bound, sent);
}

// Each argument is read as its parameter's type wants it: null as the
// zero value; a value of another kind refused with its text before the
// method runs, the first such argument's, as a wrong number of arguments
// is (400; an error of the method itself answers 500).
TEST_F(AppTest, ArgumentsAreReadByTheirParametersTypes) {
  Store(*media_, "kept.jpg", "Image", "", "2021-01-01 00:00:00");
  const std::string setting = Call("GetSetting", json::array({nullptr})).second;
  const std::string all = Call("ListMedias", json::array({json::object()})).second;
  const std::string no_similar = Call("ListSimilarMedias", json::array({json::object()})).second;
  const struct {
    std::string method;
    json args;
    std::pair<int, std::string> answer;
  } kCases[] = {
      {"ListMediaDirs", {nullptr}, {200, "null"}},
      {"ListMediaDirs", {5}, {400, "argumentInvalid: expected a text, got 5"}},
      {"ImportMedias", {{{"a", 1}}}, {400, R"(argumentInvalid: expected a text, got {"a":1})"}},
      {"SaveAsDialog", {"2021/05", 5}, {400, "argumentInvalid: expected a text, got 5"}},
      {"SaveAsDialog", {true, 5}, {400, "argumentInvalid: expected a text, got true"}},
      {"RemoveMedia", {"12"}, {400, R"(argumentInvalid: expected a number, got "12")"}},
      {"RemoveSimilarMedia", {json::object()}, {400, "argumentInvalid: expected a number, got {}"}},
      {"SaveSetting", {5}, {400, "argumentInvalid: expected a JSON object, got 5"}},
      {"SaveMedia", {"x"}, {400, R"(argumentInvalid: expected a JSON object, got "x")"}},
      // Conditions are an object, or null for none; anything else would
      // list every record as if it were none.
      {"ListMedias", {nullptr}, {200, all}},
      {"ListMedias", {5}, {400, "argumentInvalid: expected a JSON object, got 5"}},
      {"ListMedias", {"text"}, {400, R"(argumentInvalid: expected a JSON object, got "text")"}},
      {"ListMedias", {json::array()}, {400, "argumentInvalid: expected a JSON object, got []"}},
      {"ListSimilarMedias", {nullptr}, {200, no_similar}},
      {"ListSimilarMedias", {5}, {400, "argumentInvalid: expected a JSON object, got 5"}},
      {"ListSimilarMedias",
       {"text"},
       {400, R"(argumentInvalid: expected a JSON object, got "text")"}},
      {"ListSimilarMedias",
       {json::array({1})},
       {400, "argumentInvalid: expected a JSON object, got [1]"}},
      // The id GetSetting is sent is not read, whatever it is.
      {"GetSetting", {"any"}, {200, setting}},
      {"GetSetting", {{{"id", "x"}}}, {200, setting}},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Call(c.method, c.args), c.answer) << c.method << " " << c.args.dump();
  }
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1);
}

// Copying a JSON value or writing it out recurses once a level of nesting,
// as the reading of arguments and the texts of their errors do: arguments
// nested deeper than a call needs are refused before any of that.
TEST_F(AppTest, DeeplyNestedArgumentsAreRefused) {
  constexpr int kLevels = 100'000;
  std::string objects;
  for (int i = 0; i < kLevels; ++i)
    objects += R"({"a":)";
  objects += "1" + std::string(kLevels, '}');
  const std::string kBodies[] = {
      "[" + std::string(kLevels, '[') + std::string(kLevels, ']') + "]",
      "[" + objects + "]",
  };
  for (const char* method : {"RemoveMedia", "ImportMedias", "ListMedias", "SaveMedia"}) {
    for (const std::string& body : kBodies) {
      const auto [status, text] = Post(method, body);
      EXPECT_EQ(status, 400) << method << " " << body.substr(0, 8) << ": " << text;
    }
  }
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 0);
}

TEST_F(AppTest, ListsSearchesAndSortsMedia) {
  for (int i = 0; i < 40; ++i) {
    char taken[32];
    std::snprintf(taken, sizeof taken, "2021-05-%02d 10:00:00", 1 + i % 28);
    Store(*media_, "img" + std::to_string(100 + i) + ".jpg", "Image", i == 3 ? "CANON" : "Sony",
          std::string(taken).replace(14, 2, std::to_string(10 + i)));
  }
  Store(*media_, "clip.mp4", "Video", "", "2030-01-01 00:00:00");
  json conds = {{"page", 1}, {"size", 30},      {"order", "datetime_original desc"},
                {"dir", ""}, {"type", "Image"}, {"fulltext", ""}};
  const json page = Json("ListMedias", json::array({conds}));
  ASSERT_EQ(page["rows"].size(), 30u);
  EXPECT_EQ(page["count"], 40);
  EXPECT_EQ(page["rows"][0]["type"], "Image");
  for (size_t i = 1; i < 30; ++i) {
    EXPECT_GE(page["rows"][i - 1]["datetimeOriginal"].get<std::string>(),
              page["rows"][i]["datetimeOriginal"].get<std::string>());
  }
  conds.erase("fulltext");
  EXPECT_EQ(Json("ListMedias", json::array({conds})), page) << "no search text is the empty one";

  const auto count = [&](const std::string& text) {
    json c = {{"fulltext", text}, {"type", "Image"}};
    return Json("ListMedias", json::array({c}))["count"].get<int>();
  };
  EXPECT_EQ(count("canon"), 1) << "letters match whatever their case";
  EXPECT_EQ(count("img10_.jpg"), 10) << "_ stands for any one character";
  EXPECT_EQ(count("img1%9.jpg"), 4) << "% stands for any run";
  EXPECT_EQ(count("x order by id"), 0) << "searched as text";
  EXPECT_EQ(count("' or 1=1 --"), 0);

  // Conditions from outside never change the statement.
  for (const json& bad : {json{{"order", "id; drop table media"}}, json{{"nosuchcolumn", "x"}},
                          json{{"type) or (1=1", "x"}}}) {
    auto [status, body] = Call("ListMedias", json::array({bad}));
    EXPECT_EQ(status, 500) << bad.dump();
  }
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 41);
}

TEST_F(AppTest, PagesOfRecordsSharingADateHoldEachRecordOnce) {
  for (int i = 0; i < 25; ++i) {
    Store(*media_, "burst" + std::to_string(i) + ".jpg", "Image", "", "2021-05-01 10:00:00");
  }
  Store(*media_, "before.jpg", "Image", "", "2021-04-01 10:00:00");
  Store(*media_, "after.jpg", "Image", "", "2021-06-01 10:00:00");
  constexpr size_t kRecords = 27;
  // The page's ordering, and whether the pages run from the newest.
  const struct {
    json order;
    bool descending;
  } kOrders[] = {{"datetime_original desc", true},
                 {"datetime_original asc", false},
                 {"datetime_original", false},
                 {"datetime_original DESC, type desc", true},
                 {nullptr, true}};
  for (const auto& [order, descending] : kOrders) {
    json rows = json::array();
    for (int page = 1; page <= 3; ++page) {
      json conds = {{"page", page}, {"size", 10}};
      if (!order.is_null()) conds["order"] = order;
      const json got = Json("ListMedias", json::array({conds}));
      EXPECT_EQ(got["count"], kRecords) << order;
      EXPECT_EQ(got["rows"].size(), page < 3 ? 10u : 7u) << order << " page " << page;
      for (const json& row : got["rows"])
        rows.push_back(row);
    }
    std::set<int64_t> ids;
    for (const json& row : rows)
      ids.insert(row["id"].get<int64_t>());
    EXPECT_EQ(ids.size(), kRecords) << order << ": a record on two pages or none";
    // In the page's order, then by identifier the same way.
    const auto key = [&](const json& row) {
      return std::pair(order.is_null() ? "" : row["datetimeOriginal"].get<std::string>(),
                       row["id"].get<int64_t>());
    };
    for (size_t i = 1; i < rows.size(); ++i) {
      const auto before = key(rows[i - 1]), after = key(rows[i]);
      EXPECT_TRUE(descending ? before > after : before < after) << order << " at " << i;
    }
  }
}

TEST_F(AppTest, ImportsWhatThePatternsFindAndSendsEachIndexOnce) {
  const std::string in = dir_ / "camera";
  Photo(in + "/a.jpg", "2021:05:01 10:00:00");
  Photo(in + "/b.JPG", "2021:05:02 10:00:00");
  Photo(in + "/c.Jpg", "2021:05:03 10:00:00");
  ASSERT_TRUE(MakeDir(in + "/sub").ok());
  testing::MakeVideo(in + "/sub/d.mp4", 64, 48, "2021-05-04T00:00:00Z");
  const auto events = Events(
      "importMedias", [&] { EXPECT_EQ(Call("ImportMedias", json::array({in})).first, 200); });
  EXPECT_EQ(ListDir(in), (std::vector<std::string>{"c.Jpg", "sub"}));
  EXPECT_TRUE(ListDir(in + "/sub").empty());
  std::set<int64_t> seen;
  for (auto [i, n] : events) {
    EXPECT_EQ(n, 3);
    seen.insert(i);
  }
  EXPECT_EQ(seen, (std::set<int64_t>{1, 2, 3}));

  // A folder whose own path holds "thumbnails" is never imported from.
  const std::string posters = dir_ / "thumbnails/x";
  Photo(posters + "/e.jpg", "2021:05:05 10:00:00");
  EXPECT_TRUE(
      Events("importMedias", [&] { Call("ImportMedias", json::array({posters})); }).empty());
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 3);

  // A folder that cannot be read, such as a card pulled out, is an error
  // and not an empty import.
  const std::string loose = Photo(dir_ / "loose.jpg", "2021:05:06 10:00:00");
  for (const std::string& folder : {dir_ / "unplugged", std::string(), loose}) {
    EXPECT_TRUE(Events("importMedias",
                       [&] {
                         EXPECT_EQ(Call("ImportMedias", json::array({folder})),
                                   (std::pair<int, std::string>{500, "folderUnreadable"}))
                             << folder;
                       })
                    .empty())
        << folder;
  }
  EXPECT_TRUE(Exist(loose));
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 3);
}

// Photos named ".jpeg" (a browser's download, a messenger's photo) are
// photos wherever ".jpg" ones are: imported, recorded as images, found by
// the synchronisation, copied by the backup and edited.
TEST_F(AppTest, JpegPhotosByEitherExtension) {
  const std::string in = dir_ / "downloads";
  Photo(in + "/a.jpeg", "2021:05:01 10:00:00");
  Photo(in + "/b.JPEG", "2021:05:02 10:00:00");
  Photo(in + "/c.Jpeg", "2021:05:03 10:00:00");  // as ".Jpg": not taken
  SetFolders(Storage(), dir_ / "backup");
  EXPECT_EQ(Call("ImportMedias", json::array({in})).first, 200);
  EXPECT_EQ(ListDir(in), std::vector<std::string>{"c.Jpeg"});
  const json rows = Json("ListMedias", json::array({json::object()}))["rows"];
  ASSERT_EQ(rows.size(), 2u);
  for (const json& row : rows) {
    EXPECT_EQ(row["type"], "Image") << row.dump();
    EXPECT_TRUE(row["name"].get<std::string>().ends_with(".jpeg")) << row.dump();
    EXPECT_NE(row["imageHash"], json(0)) << row.dump();
    EXPECT_NE(row["width"], "") << row.dump();
  }

  // The synchronisation finds a ".JPEG" put into the storage folder.
  Photo(Storage() + "/2021/05/d.JPEG", "2021:05:04 10:00:00");
  EXPECT_EQ(Call("SyncMedias", json::array()).first, 200);
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 3);
  EXPECT_EQ(Call("BackupMedias", json::array()).first, 200);
  const json all = Json("ListMedias", json::array({json::object()}))["rows"];
  ASSERT_EQ(all.size(), 3u);
  for (const json& row : all) {
    const std::string rel = row["dir"].get<std::string>() + "/" + row["name"].get<std::string>();
    EXPECT_TRUE(Exist(dir_ / ("backup/" + rel))) << rel;
  }

  json edited = rows[0];
  edited["datetimeOriginal"] = "2020-02-03 04:05:06";
  EXPECT_EQ(Call("SaveMedia", json::array({edited})).first, 200);
  const json copy =
      Json("ListMedias", json::array({{{"datetime_original", "2020-02-03 04:05:06"}}}));
  ASSERT_EQ(copy["count"], 1);
  const std::string saved = Storage() + "/" + copy["rows"][0]["dir"].get<std::string>() + "/" +
                            copy["rows"][0]["name"].get<std::string>();
  EXPECT_EQ(testing::ExifRead(saved, "DateTimeOriginal"), "2020:02:03 04:05:06");
}

// Cameras write their texts in legacy code pages; a record holding such
// bytes once made every page of photos that held it answer an empty 500.
TEST_F(AppTest, TextsThatAreNotUtf8StillList) {
  const std::string in = dir_ / "camera";
  Photo(in + "/a.jpg", "2021:05:01 10:00:00");
  testing::ExifWrite(in + "/a.jpg", {"-charset", "exif=Latin", "-Make=Café"});
  ASSERT_EQ(ReadFile(in + "/a.jpg").find("Caf\xc3\xa9"), std::string::npos);
  EXPECT_EQ(Call("ImportMedias", json::array({in})).first, 200);
  // A record stored with the bytes as they were.
  Store(*media_, "old.jpg", "Image", "\xff\xfe\xc3(", "2020-01-01 00:00:00");

  const json page = Json("ListMedias", json::array({json{{"type", "Image"}}}));
  std::set<std::string> makes;
  for (const json& row : page["rows"])
    makes.insert(row["make"].get<std::string>());
  EXPECT_EQ(makes, (std::set<std::string>{"Café", "\ufffd\ufffd\ufffd("}));
}

// When the settings cannot be read, the pages still get the defaults, but
// nothing that moves, writes or removes files works in the default folders.
TEST_F(AppTest, WhatMovesFilesNeverFallsBackToTheDefaultFolders) {
  const std::string home = dir_ / "home";
  ASSERT_TRUE(MakeDir(home).ok());
  const std::optional<std::string> saved_home = GetEnv(testing::kHomeVariable);
  testing::SetEnv(testing::kHomeVariable, home);
  const std::string photo = Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  auto tables = db_->db().Query("SELECT name FROM sqlite_master WHERE name LIKE '%etting%'");
  ASSERT_TRUE(tables.ok() && tables->rows.size() == 1);
  ASSERT_TRUE(db_->db().Exec("DROP TABLE " + tables->rows[0][0].Text()).ok());

  EXPECT_EQ(Json("GetSetting", json::array({nullptr}))["storageDir"], home + "/albums");
  for (const auto& [method, args] :
       {std::pair{"ImportMedias", json::array({dir_ / "in"})},
        std::pair{"SyncMedias", json::array()}, std::pair{"BackupMedias", json::array()},
        std::pair{"UpdateMediaLocations", json::array()}}) {
    const auto [status, body] = Call(method, args);
    EXPECT_EQ(status, 500) << method << ": " << body;
  }
  EXPECT_TRUE(Exist(photo));
  EXPECT_TRUE(ListDir(home).empty());
  testing::SetEnv(testing::kHomeVariable, saved_home);
}

// A write-protected card is imported; the job says its files stayed.
TEST_F(AppTest, AReadOnlyCardIsImportedAndSaysSo) {
  const std::string card = dir_ / "card";
  Photo(card + "/IMG_0001.JPG", "2021:05:01 10:00:00");
  testing::ReadOnlyFolder read_only(card);
  ASSERT_TRUE(read_only.ok());
  EXPECT_EQ(Call("ImportMedias", json::array({card})),
            (std::pair<int, std::string>{500, "sourcesKept"}));
  EXPECT_EQ(Json("StatMedias", json::array()), (json{{"files", 1}, {"medias", 1}}));
  EXPECT_EQ(ListDir(card), std::vector<std::string>{"IMG_0001.JPG"});
}

// The storage folder on a small drive that fills during an import: the
// import says so, each photo is filed with its record or untouched where it
// was, nothing half-written stays, and the program goes on.
TEST_F(AppTest, AFullDriveStopsTheImportCleanly) {
  const std::string drive = dir_ / "drive";
  const testing::SmallDrive mounted(drive, "1m");
  if (!mounted.ok()) GTEST_SKIP() << "no small drive can be mounted here (it needs root)";
  SetFolders(drive + "/albums", dir_ / "backup");

  const std::string in = dir_ / "in";
  std::map<std::string, std::string> originals;  // name: bytes
  for (int i = 0; i < 16; ++i) {
    const std::string name = "IMG_" + std::to_string(1000 + i) + ".jpg";
    ASSERT_TRUE(MakeDir(in).ok());
    MakeNoise(in + "/" + name, 720, 720);  // about 180 KB each
    originals[name] = ReadFile(in + "/" + name);
  }
  EXPECT_EQ(Call("ImportMedias", json::array({in})),
            (std::pair<int, std::string>{500, "storageFull"}));

  const json rows = Json("ListMedias", json::array({json{{"size", 100}}}))["rows"];
  std::set<std::string> filed;  // digests of the records
  for (const json& row : rows) {
    const std::string file =
        drive + "/albums/" + row["dir"].get<std::string>() + "/" + row["name"].get<std::string>();
    EXPECT_TRUE(Exist(file)) << file;
    filed.insert(row["fileHash"].get<std::string>());
  }
  EXPECT_GT(filed.size(), 0u);
  EXPECT_LT(filed.size(), originals.size());
  size_t left = 0;
  for (const auto& [name, bytes] : originals) {
    if (!Exist(in + "/" + name)) continue;
    EXPECT_EQ(ReadFile(in + "/" + name), bytes) << name;
    ++left;
  }
  EXPECT_EQ(left + filed.size(), originals.size());
  // Nothing half-written: every file on the drive is a record's.
  EXPECT_EQ(FilesBelow(drive + "/albums").size(), filed.size());
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], filed.size());
}

// The library's database on a drive of its own, a small one mounted for
// the test (as root), which the test can fill.
class AppOnSmallDatabaseDrive : public AppTest {
 protected:
  void SetUp() override {
    drive_ = dir_ / "dbdrive";
    mounted_ = std::make_unique<testing::SmallDrive>(drive_, "4m");
    if (!mounted_->ok()) GTEST_SKIP() << "no small drive can be mounted here (it needs root)";
    db_file_ = drive_ + "/library.db";
    AppTest::SetUp();
  }
  void TearDown() override {
    // The database closes before its drive goes.
    app_.reset();
    media_.reset();
    settings_.reset();
    db_.reset();
    mounted_.reset();
  }
  // Takes the drive's free room, a page at a time, as another program
  // writing there would; removing the file gives it back.
  void Fill() {
    const std::string filler = drive_ + "/filler";
    std::FILE* f = std::fopen(filler.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    const std::string page(4096, 'x');
    while (std::fwrite(page.data(), 1, page.size(), f) == page.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
  }
  void Free() { ASSERT_TRUE(Remove(drive_ + "/filler").ok()); }

  std::string drive_;
  std::unique_ptr<testing::SmallDrive> mounted_;
};

TEST_F(AppOnSmallDatabaseDrive, AFullDatabaseDriveAnswersDatabaseFullAndChangesNothing) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    Photo(dir_ / ("in/" + std::string(name)), "2021:05:01 10:00:00");
  Photo(dir_ / "first/x.jpg", "2020:01:01 10:00:00");
  ASSERT_EQ(Call("ImportMedias", json::array({dir_ / "first"})).first, 200);
  const json setting = Json("GetSetting", json::array({nullptr}));
  Fill();

  const std::pair<int, std::string> full{500, "databaseFull"};
  EXPECT_EQ(Call("ImportMedias", json::array({dir_ / "in"})), full);
  json changed = setting;
  changed["locale"] = "zh-CN";
  EXPECT_EQ(Call("SaveSetting", json::array({changed})), full);
  const json rows = Json("ListMedias", json::array({json::object()}))["rows"];
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(Call("RemoveMedia", json::array({rows[0]["id"]})), full);
  // Reading goes on, and nothing changed.
  EXPECT_EQ(Json("GetSetting", json::array({nullptr})), setting);
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1);

  // With room again, the files the import filed but could not record are
  // recorded by the next synchronisation.
  Free();
  EXPECT_EQ(Call("SaveSetting", json::array({changed})).first, 200);
  EXPECT_EQ(Call("SyncMedias", json::array()).first, 200);
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 4);
}

TEST_F(AppTest, ProgressOfThreeHundredFortyFiles) {
  const std::string base = dir_ / "base.jpg";
  Photo(base, "2000:01:01 00:00:00");
  const std::string in = dir_ / "many";
  ASSERT_TRUE(MakeDir(in).ok());
  for (int i = 0; i < 340; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2019-%02d-%02d %02d:%02d:00", 1 + i % 12, 1 + i % 28, i % 24,
                  i % 60);
    ASSERT_TRUE(
        WriteAttrs(base, in + "/" + std::to_string(i) + ".jpg", {{"DateTimeOriginal", date}}).ok());
  }
  const auto events = Events("importMedias", [&] { Call("ImportMedias", json::array({in})); });
  ASSERT_EQ(events.size(), 340u);
  std::set<int64_t> seen;
  for (auto [i, n] : events) {
    EXPECT_EQ(n, 340);
    seen.insert(i);
  }
  EXPECT_EQ(seen.size(), 340u);
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), 340);
}

TEST_F(AppTest, SynchronisationFollowsTheStorageFolder) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Photo(dir_ / "in/b.jpg", "2021:05:02 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  EXPECT_TRUE(
      Events("syncMedias",
             [&] {
               EXPECT_EQ(Json("SyncMedias", json::array()), (json{{"added", 0}, {"removed", 0}}));
             })
          .empty())
      << "nothing to do, no events";

  // One file deleted by hand, one copied in by hand.
  const json rows = Json("ListMedias", json::array({json::object()}))["rows"];
  ASSERT_EQ(rows.size(), 2u);
  const std::string gone = Storage() + "/" + rows[0]["dir"].get<std::string>() + "/" +
                           rows[0]["name"].get<std::string>();
  ASSERT_TRUE(Remove(gone).ok());
  Photo(Storage() + "/dropped/new.jpg", "2020:02:02 10:00:00");
  const auto events = Events("syncMedias", [&] {
    EXPECT_EQ(Json("SyncMedias", json::array()), (json{{"added", 1}, {"removed", 1}}));
  });
  EXPECT_EQ(events.size(), 2u);
  const json after = Json("ListMedias", json::array({json::object()}));
  EXPECT_EQ(after["count"], 2);
  EXPECT_FALSE(Exist(Storage() + "/dropped/new.jpg"));
  EXPECT_FALSE(ListDir(Storage() + "/2020/02").empty());

  // An unmounted or vanished storage folder deletes nothing.
  Setting s = settings_->GetSetting();
  s.StorageDir = dir_ / "unplugged";
  ASSERT_TRUE(settings_->SaveSetting(s).ok());
  EXPECT_EQ(Call("SyncMedias", json::array()),
            (std::pair<int, std::string>{500, "storageUnreadable"}));
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 2);
}

// A drive that is not mounted leaves its mount point: an empty folder, or
// none at all. Neither may cost the library its records, nor hide imported
// files under the mount point.
TEST_F(AppTest, AStorageFolderOnADriveNotMountedChangesNothing) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  ASSERT_EQ(Call("ImportMedias", json::array({dir_ / "in"})).first, 200);
  const std::string mount = dir_ / "drive";
  ASSERT_TRUE(MakeDir(mount).ok());
  SetFolders(mount, dir_ / "backup");

  EXPECT_TRUE(Events("syncMedias", [&] {
                EXPECT_EQ(Call("SyncMedias", json::array()),
                          (std::pair<int, std::string>{500, "storageMissing: " + mount}));
              }).empty());
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1);

  // Neither the empty mount point nor a folder that is not there takes
  // new photos.
  Photo(dir_ / "in/b.jpg", "2021:05:02 10:00:00");
  EXPECT_EQ(Call("ImportMedias", json::array({dir_ / "in"})),
            (std::pair<int, std::string>{500, "storageMissing: " + mount}));
  EXPECT_TRUE(ListDir(mount).empty());
  SetFolders(mount + "/albums", dir_ / "backup");
  EXPECT_EQ(Call("ImportMedias", json::array({dir_ / "in"})),
            (std::pair<int, std::string>{500, "storageMissing: " + mount + "/albums"}));
  EXPECT_EQ(ListDir(dir_ / "in"), std::vector<std::string>{"b.jpg"});
  EXPECT_FALSE(Exist(mount + "/albums"));
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1);

  // Back in place, both go on (a new library's first import makes its
  // storage folder, as every other test here shows).
  SetFolders(Storage(), dir_ / "backup");
  EXPECT_EQ(Call("ImportMedias", json::array({dir_ / "in"})).first, 200);
  EXPECT_EQ(Call("SyncMedias", json::array()).first, 200);
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 2);
}

TEST_F(AppTest, SameNamesInTwoFoldersImportOnlyOnePerRun) {
  // Same content names arise from copies by hand; different content here.
  Photo(Storage() + "/x/IMG_1.jpg", "2021:01:01 10:00:00");
  Photo(Storage() + "/y/IMG_1.jpg", "2021:01:02 10:00:00");
  Call("SyncMedias", json::array());
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1);
  Call("SyncMedias", json::array());
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 2);
}

TEST_F(AppTest, BackupMirrorsTheStorageFolder) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Photo(dir_ / "in/b.jpg", "2021:05:02 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  WriteFile(Storage() + "/thumbnails/v.mp4.png", "poster");
  WriteFile(Storage() + "/recyclebin/old.jpg", "removed");
  WriteFile(dir_ / "albums_backup/only/here.jpg", "stale");

  const auto backup = [&](const json& answer) {
    return Events("backupMedias", [&] { EXPECT_EQ(Json("BackupMedias", json::array()), answer); });
  };
  const auto first = backup({{"copied", 3}, {"removed", 1}, {"unchanged", 0}});
  EXPECT_EQ(first.size(), 4u) << "two photos and a poster copied, one stale copy deleted";
  EXPECT_FALSE(Exist(dir_ / "albums_backup/only/here.jpg"));
  EXPECT_TRUE(Exist(dir_ / "albums_backup/thumbnails/v.mp4.png"));
  EXPECT_FALSE(Exist(dir_ / "albums_backup/recyclebin"));
  EXPECT_TRUE(backup({{"copied", 0}, {"removed", 0}, {"unchanged", 3}}).empty());

  // A file deleted from the library goes from the backup at the next run.
  const json row = Json("ListMedias", json::array({json::object()}))["rows"][0];
  const std::string rel =
      "/" + row["dir"].get<std::string>() + "/" + row["name"].get<std::string>();
  ASSERT_TRUE(Remove(Storage() + rel).ok());
  EXPECT_EQ(backup({{"copied", 0}, {"removed", 1}, {"unchanged", 2}}).size(), 1u);
  EXPECT_FALSE(Exist(dir_ / ("albums_backup" + rel)));

  // An empty or missing storage folder never empties the backup.
  const auto kept = ListDir(dir_ / "albums_backup/thumbnails");
  ASSERT_TRUE(MakeDir(dir_ / "empty").ok());
  const struct {
    std::string storage, error;
  } kLost[] = {{dir_ / "empty", "storageMissing: " + (dir_ / "empty")},
               {dir_ / "missing", "storageUnreadable"}};
  for (const auto& [storage, error] : kLost) {
    Setting s = settings_->GetSetting();
    s.StorageDir = storage;
    ASSERT_TRUE(settings_->SaveSetting(s).ok());
    EXPECT_EQ(Call("BackupMedias", json::array()), (std::pair<int, std::string>{500, error}))
        << storage;
    EXPECT_EQ(ListDir(dir_ / "albums_backup/thumbnails"), kept);
  }
}

TEST_F(AppTest, FoldersEndingInASlashKeepTheBackupWhole) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Photo(dir_ / "in/b.jpg", "2021:05:02 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  WriteFile(Storage() + "/thumbnails/v.mp4.png", "poster");
  WriteFile(Storage() + "/recyclebin/old.jpg", "removed");
  const auto stored = FilesBelow(Storage());
  auto library = stored;
  std::erase_if(library, [](const auto& file) { return file.first.starts_with("recyclebin/"); });
  ASSERT_EQ(library.size(), 3u);

  const struct {
    std::string storage_end, backup_end;
  } kEnds[] = {{"", "/"}, {"/", ""}, {"/", "/"}, {"//", "//"}};
  for (size_t i = 0; i < std::size(kEnds); ++i) {
    const std::string backup = "backup" + std::to_string(i);
    SetFolders(Storage() + kEnds[i].storage_end, dir_ / backup + kEnds[i].backup_end);
    const std::string row =
        "storage \"" + kEnds[i].storage_end + "\", backup \"" + kEnds[i].backup_end + "\"";
    const std::set<std::string> before = Tree(dir_.path());
    // The second run finds every copy in place and leaves them there.
    for (const size_t copied : {library.size(), size_t{0}}) {
      const auto events = Events("backupMedias", [&] {
        EXPECT_EQ(Call("BackupMedias", json::array()).first, 200) << row;
      });
      EXPECT_EQ(events.size(), copied) << row;
      EXPECT_EQ(FilesBelow(dir_ / backup), library) << row;
    }
    // Synchronisation finds every file of the library recorded.
    EXPECT_TRUE(Events("syncMedias",
                       [&] { EXPECT_EQ(Call("SyncMedias", json::array()).first, 200) << row; })
                    .empty())
        << row;
    EXPECT_EQ(FilesBelow(Storage()), stored) << row;
    EXPECT_EQ(Json("StatMedias", json::array())["medias"], 2) << row;
    EXPECT_EQ(Tree(dir_.path(), backup), before) << row << ": made or deleted outside the backup";
  }
}

TEST_F(AppTest, BackupFoldersThatCannotHoldABackupAreRefused) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  const std::string cwd = testing::PathText(std::filesystem::current_path());
  const struct {
    std::string backup, error;
  } kRefused[] = {
      // Copies would go below the root or the working folder.
      {"", "backupUnset"},
      {Storage() + "/", "backupNested"},             // the storage folder itself
      {Storage() + "/copies", "backupNested"},       // would be copied into itself
      {Storage() + "/../albums/x", "backupNested"},  // the same, written another way
      {dir_.path(), "backupNested"},  // holds the library, whose files it would delete
  };
  for (const auto& [backup, error] : kRefused) {
    SetFolders(Storage(), backup);
    const std::set<std::string> before = Tree(dir_.path());
    const std::vector<std::string> root = ListDir("/");
    const std::vector<std::string> here = ListDir(cwd);
    EXPECT_TRUE(Events("backupMedias",
                       [&] {
                         EXPECT_EQ(Call("BackupMedias", json::array()),
                                   (std::pair<int, std::string>{500, error}))
                             << backup;
                       })
                    .empty())
        << backup;
    EXPECT_EQ(Tree(dir_.path()), before) << backup;
    EXPECT_EQ(ListDir("/"), root) << backup;
    EXPECT_EQ(ListDir(cwd), here) << backup;
  }
}

TEST_F(AppTest, ListsTheFoldersInAFolder) {
  const std::string home = dir_ / "home";
  for (const char* folder : {"b", "a", ".hidden"})
    ASSERT_TRUE(MakeDir(home + "/" + folder).ok());
  WriteFile(home + "/file.jpg", "not a folder");
  const std::optional<std::string> saved_home = GetEnv(testing::kHomeVariable);
  testing::SetEnv(testing::kHomeVariable, home + "/");

  // A text: the error that refuses it. Otherwise the keys of the answer
  // to check.
  const json listed = {
      {"path", home}, {"parent", dir_.path()}, {"folders", json::array({"a", "b"})}};
  const struct {
    std::string path;
    json answer;
  } kCases[] = {
      {"", listed},  // the home folder, set with a trailing "/"
      {home + "/", listed},
      {home + "/./", listed},
      {"/", {{"path", "/"}, {"parent", ""}}},
      {"home", "notFolder"},  // relative
      {"./home", "notFolder"},
      {dir_ / "missing", "folderUnreadable"},
      {home + "/file.jpg", "folderUnreadable"},
  };
  for (const auto& [path, answer] : kCases) {
    auto [status, body] = Call("ListFolders", json::array({path}));
    if (answer.is_string()) {
      EXPECT_EQ(status, 500) << path << ": " << body;
      EXPECT_EQ(body, answer) << path;
      continue;
    }
    EXPECT_EQ(status, 200) << path << ": " << body;
    if (status != 200) continue;
    const json got = json::parse(body);
    for (const auto& [key, value] : answer.items())
      EXPECT_EQ(got[key], value) << path << " " << key;
  }
  testing::SetEnv(testing::kHomeVariable, saved_home);
}

// The folder chooser tells how many photos and videos an import of the
// folder would take, all below it, stopping early in a folder too big.
TEST_F(AppTest, ListedFoldersCountTheMediaAnImportWouldTake) {
  const std::string top = dir_ / "pick";
  WriteFile(top + "/a.jpg", "x");
  WriteFile(top + "/b.PNG", "x");
  WriteFile(top + "/c.Jpg", "x");  // not a pattern an import takes
  WriteFile(top + "/notes.txt", "x");
  WriteFile(top + "/sub/deeper/v.mp4", "x");
  WriteFile(top + "/sub/w.MOV", "x");
  WriteFile(top + "/.hidden/h.jpg", "x");  // an import takes it
  WriteFile(top + "/thumbnails/t.jpg", "x");
  WriteFile(top + "/recyclebin/r.jpg", "x");
  if (!testing::MakeLink(top + "/a.jpg", top + "/sub/linked.jpg"))
    GTEST_SKIP() << "no symbolic links here (Wine makes none)";
  ASSERT_TRUE(testing::MakeLink(top + "/sub", top + "/loop", true));  // never walked
  ASSERT_TRUE(MakeDir(top + "/empty").ok());
  // At the limit exactly, the count is whole; one entry more is not.
  const std::string big = dir_ / "big";
  for (size_t i = 0; i < kFolderCountLimit; ++i)
    WriteFile(big + "/" + std::to_string(i) + ".jpg", "");
  const auto counts = [](int64_t photos, int64_t videos, bool more) {
    return json{{"photos", photos}, {"videos", videos}, {"more", more}};
  };
  const struct {
    std::string path;
    std::function<void()> before;
    json answer;
  } kCases[] = {
      {top, nullptr, counts(4, 2, false)},
      {top + "/sub", nullptr, counts(1, 2, false)},
      {top + "/empty", nullptr, counts(0, 0, false)},
      {top + "/thumbnails", nullptr, counts(0, 0, false)},
      {big, nullptr, counts(kFolderCountLimit, 0, false)},
      // Which entry is left unread is the file system's order: the photos
      // counted are not checked (-1).
      {big, [&] { WriteFile(big + "/more.txt", ""); }, counts(-1, 0, true)},
  };
  for (const auto& [path, before, answer] : kCases) {
    if (before) before();
    json got = Json("ListFolders", json::array({path}));
    if (answer["photos"] == -1) got["photos"] = -1;
    EXPECT_EQ(json({{"photos", got["photos"]}, {"videos", got["videos"]}, {"more", got["more"]}}),
              answer)
        << path;
  }
}

// The pages' own folder chooser makes folders: a new one answers its path;
// a name no folder can have, a name taken, or a place where nothing can be
// made is refused with its code, and nothing is made.
TEST_F(AppTest, MakesAFolderOrSaysWhyNot) {
  const std::string top = dir_ / "pick";
  ASSERT_TRUE(MakeDir(top + "/taken").ok());
  WriteFile(top + "/file", "x");
  const auto made = [](const std::string& path) {
    return std::pair<int, std::string>{200, json(path).dump()};
  };
  const auto refused = [](const char* code) { return std::pair<int, std::string>{500, code}; };
  const struct {
    std::string parent, name;
    std::pair<int, std::string> answer;
  } kCases[] = {
      {top, "new", made(top + "/new")},
      {top + "/./", "新 folder", made(top + "/新 folder")},
      {top + "/new/../", "again", made(top + "/again")},
      {top, ".dot", made(top + "/.dot")},
      {top, "", refused(kFolderNameInvalid)},
      {top, ".", refused(kFolderNameInvalid)},
      {top, "..", refused(kFolderNameInvalid)},
      {top, "a/b", refused(kFolderNameInvalid)},
      {top, "/", refused(kFolderNameInvalid)},
      {top, std::string("a\0b", 3), refused(kFolderNameInvalid)},
      {top, "taken", refused(kFolderExists)},
      {top, "file", refused(kFolderExists)},
      {top + "/missing", "x", refused(kFolderUnwritable)},
      {top + "/file", "x", refused(kFolderUnwritable)},
      {"pick", "x", refused(kFolderUnwritable)},  // relative
      {"", "x", refused(kFolderUnwritable)},
      {"/proc", "x", refused(kFolderUnwritable)},
      {top, std::string(300, 'n'), refused(kFolderUnwritable)},
  };
  for (const auto& [parent, name, answer] : kCases) {
    EXPECT_EQ(Call("MakeFolder", json::array({parent, name})), answer) << parent << " " << name;
  }
  EXPECT_EQ(ListDir(top),
            (std::vector<std::string>{".dot", "again", "file", "new", "taken", "新 folder"}));
  EXPECT_TRUE(IsDirectory(top + "/新 folder"));
  EXPECT_EQ(Json("ListFolders", json::array({top}))["folders"],
            json::array({"again", "new", "taken", "新 folder"}));
}

// The pages get codes only: an error without a text in their tables (here
// a library's sentence about a date it cannot read) is answered as
// internalError and logged as it was; a listed one passes as it is.
TEST_F(AppTest, ErrorsTheListDoesNotHoldAnswerInternalError) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  json row = Json("ListMedias", json::array({json::object()}))["rows"][0];
  row["datetimeOriginal"] = "the day after tomorrow";
  EXPECT_EQ(Call("SaveMedia", json::array({row})),
            (std::pair<int, std::string>{500, "internalError"}));
  const auto [status, body] = Call("RemoveMedia", json::array({987654}));
  EXPECT_EQ(status, 500);
  EXPECT_EQ(body, "mediaNotFound: 987654");
  EXPECT_EQ(Call("RemoveMedia", json::array({"1"})),
            (std::pair<int, std::string>{400, R"(argumentInvalid: expected a number, got "1")"}));
  for (const auto& [text, listed] : std::vector<std::pair<std::string, bool>>{
           {"folderUnreadable", true},
           {"storageMissing: /media/usb", true},
           {"storageMissing", false},
           {"storageMissing: ", false},
           {"folderUnreadable: /a", false},
           {"no exif data", false},
           {"internalError", true},
       }) {
    EXPECT_EQ(IsListedError(text), listed) << text;
  }
}

// The pages send back a record as they received it, or only the fields
// they edit; a 64-bit picture hash has lost its last digits in JavaScript.
TEST_F(AppTest, SavesAnEditedMediaFromWhatThePagesSend) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  const json row = Json("ListMedias", json::array({json::object()}))["rows"][0];
  const std::string original =
      Storage() + "/" + row["dir"].get<std::string>() + "/" + row["name"].get<std::string>();
  const std::string original_bytes = ReadFile(original);
  const auto with_hash = [&](const json& hash) {
    json r = row;
    r["imageHash"] = hash;
    return r;
  };
  const struct {
    std::string what;
    json record;
  } kSent[] = {
      {"the edited fields only",
       {{"dir", row["dir"]}, {"name", row["name"]}, {"lat", ""}, {"lon", ""}}},
      {"the record as received", row},
      {"a hash rounded to a double", with_hash(1.8446744073709552e19)},
      {"a hash as a decimal text", with_hash("18446744073709551615")},
      {"a hash as a number with a fraction", with_hash(12345.5)},
      {"a negative hash", with_hash(-1)},
  };
  int day = 1;
  for (const auto& [what, sent] : kSent) {
    json record = sent;
    const std::string date = "2020-01-0" + std::to_string(day++) + " 08:00:00";
    record["datetimeOriginal"] = date;
    const json answer = Json("SaveMedia", json::array({record}));
    const json saved = Json("ListMedias", json::array({{{"datetime_original", date}}}));
    ASSERT_EQ(saved["count"], 1) << what;
    const json copy = saved["rows"][0];
    EXPECT_EQ(answer, copy) << what << ": the answer is the copy's row as the lists give it";
    EXPECT_EQ(copy["dir"], "2020/01") << what;
    EXPECT_TRUE(Exist(Storage() + "/2020/01/" + copy["name"].get<std::string>())) << what;
    EXPECT_NE(copy["imageHash"], json(0)) << what << ": the copy's hash is made from it";
  }
  EXPECT_EQ(ReadFile(original), original_bytes) << "the original is untouched";
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1 + std::size(kSent));

  // The same edit again makes the same bytes: the copy goes to the recycle
  // folder, and the answer names the copy the library holds already.
  json again = row;
  again["datetimeOriginal"] = "2020-01-01 08:00:00";
  const json first =
      Json("ListMedias", json::array({{{"datetime_original", "2020-01-01 08:00:00"}}}));
  ASSERT_EQ(first["count"], 1);
  EXPECT_EQ(Json("SaveMedia", json::array({again})), first["rows"][0]);
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1 + std::size(kSent));
}

// A phone's camera folder: one picture saved as JPEG, HEIC, AVIF and WebP
// (and a HEIF copy of the HEIC under its other name), each with its own
// date, camera and position written by exiftool.
TEST_F(AppTest, PhonePhotosAreFiledAndFoundLikeJpeg) {
  const std::string in = dir_ / "DCIM";
  ASSERT_TRUE(MakeDir(in).ok());
  testing::MakePattern(in + "/twin.jpg", 640, 480);
  const struct {
    const char* name;
    const char* save;  // vips options; "" for the JPEG as made
    const char* taken;
    const char* make;
  } photos[] = {
      {"twin.jpg", "", "2023:06:01 09:00:00", "Canon"},
      {"IMG_0001.HEIC", "[compression=hevc]", "2023:06:02 09:00:00", "Apple"},
      {"IMG_0002.heif", "[compression=hevc]", "2023:06:03 09:00:00", "Apple"},
      {"PXL_0003.avif", "[compression=av1]", "2023:07:04 09:00:00", "Google"},
      {"chat.webp", "", "2023:07:05 09:00:00", "Samsung"},
  };
  for (const auto& p : photos) {
    const std::string file = in + "/" + p.name;
    if (*p.save != '\0' || std::string(p.name).ends_with(".webp")) {
      testing::Tool({"vips", "copy", in + "/twin.jpg", file + p.save});
    }
    testing::ExifWrite(file, {std::string("-DateTimeOriginal=") + p.taken,
                              std::string("-Make=") + p.make, "-Model=Phone", "-GPSLatitude=22.5",
                              "-GPSLatitudeRef=N", "-GPSLongitude=113.9", "-GPSLongitudeRef=E"});
  }
  const auto events = Events(
      "importMedias", [&] { EXPECT_EQ(Call("ImportMedias", json::array({in})).first, 200); });
  EXPECT_EQ(events.size(), std::size(photos));
  EXPECT_TRUE(ListDir(in).empty()) << "nothing is left behind";

  const json rows =
      Json("ListMedias", {{{"page", 1}, {"size", 10}, {"order", "datetime_original asc"}}})["rows"];
  ASSERT_EQ(rows.size(), std::size(photos));
  for (size_t i = 0; i < std::size(photos); ++i) {
    const auto& p = photos[i];
    const json& m = rows[i];
    SCOPED_TRACE(p.name);
    EXPECT_EQ(m["type"], "Image");
    EXPECT_EQ(m["make"], p.make);
    EXPECT_EQ(m["dir"],
              std::string(p.taken).substr(0, 4) + "/" + std::string(p.taken).substr(5, 2));
    EXPECT_EQ(m["lat"], "22.500000");
    EXPECT_EQ(m["width"], "640");
    EXPECT_EQ(m["height"], "480");
    // Filed under its own extension, in small letters as ".JPG" is.
    const std::string name = m["name"];
    std::string ext = std::strrchr(p.name, '.');
    for (char& c : ext)
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    EXPECT_TRUE(name.ends_with(ext)) << name;
    EXPECT_TRUE(Exist(Storage() + "/" + m["dir"].get<std::string>() + "/" + name));
  }

  // The JPEG and its HEIC twin are look-alikes.
  const json similar =
      Json("ListSimilarMedias",
           json::array({{{"page", 1}, {"size", 30}, {"threshold", kDefaultSimilarThreshold}}}));
  std::set<std::string> makes;
  for (const json& m : similar["rows"])
    makes.insert(m["make"].get<std::string>());
  EXPECT_TRUE(makes.contains("Canon") && makes.contains("Apple")) << similar.dump();

  // Synchronisation finds them all in the storage folder, and the backup
  // copies them all.
  EXPECT_TRUE(Events("syncMedias", [&] { Call("SyncMedias", json::array()); }).empty());
  EXPECT_EQ(Json("StatMedias", json::array()),
            (json{{"files", std::size(photos)}, {"medias", std::size(photos)}}));
  EXPECT_EQ(Call("BackupMedias", json::array()).first, 200);
  for (const json& m : rows) {
    EXPECT_TRUE(Exist(dir_ / ("albums_backup/" + m["dir"].get<std::string>() + "/" +
                              m["name"].get<std::string>())))
        << m["name"];
  }
}

// The program as it starts when neither the build nor conf.yaml names a
// location service.
class AppLocatingHereTest : public AppTest {
 protected:
  void SetUp() override {
    locate_here_ = true;
    AppTest::SetUp();
  }
};

TEST_F(AppLocatingHereTest, TheLocationsJobFindsPlacesWithoutAnyPeer) {
  const std::string in = dir_ / "camera";
  const struct {
    const char* name;
    std::vector<std::string> gps;
    const char *en, *zh;
  } photos[] = {
      {"shenzhen.jpg",
       {"-GPSLatitude=22.543097", "-GPSLatitudeRef=N", "-GPSLongitude=113.934521",
        "-GPSLongitudeRef=E"},
       "Shenzhen, Guangdong, China",
       "中国广东深圳市"},
      {"sydney.jpg",
       {"-GPSLatitude=33.8568", "-GPSLatitudeRef=S", "-GPSLongitude=151.2153",
        "-GPSLongitudeRef=E"},
       "Sydney, New South Wales, Australia",
       "澳大利亚悉尼"},
      {"atlantic.jpg",
       {"-GPSLatitude=30", "-GPSLatitudeRef=N", "-GPSLongitude=40", "-GPSLongitudeRef=W"},
       "",
       ""},
      {"nowhere.jpg", {}, "", ""},
  };
  int day = 1;
  for (const auto& p : photos) {
    Photo(in + "/" + p.name, "2021:05:0" + std::to_string(day++) + " 10:00:00");
    if (!p.gps.empty()) testing::ExifWrite(in + "/" + p.name, p.gps);
  }
  ASSERT_EQ(Call("ImportMedias", json::array({in})).first, 200);
  const auto addresses = [&] {
    std::map<std::string, std::string> by_name;
    for (const auto& m : Json("ListMedias", {{{"page", 1}, {"size", 10}}})["rows"]) {
      by_name[m["name"].get<std::string>()] = m["addr"].get<std::string>();
    }
    return by_name;
  };
  // The names of the files are the library's own; the photos are told
  // apart by their days.
  const auto expect = [&](bool zh) {
    std::map<std::string, std::string> want;
    const auto names = addresses();
    int i = 0;
    for (const auto& [name, addr] : names) {
      (void)addr;
      want[name] = zh ? photos[i].zh : photos[i].en;
      ++i;
    }
    EXPECT_EQ(names, want);
  };
  for (const std::string locale : {"en-US", "zh-CN"}) {
    SCOPED_TRACE(locale);
    Setting s = settings_->GetSetting();
    s.Locale = locale;
    ASSERT_TRUE(settings_->SaveSetting(s).ok());
    const auto events = Events("updateMediaLocations", [&] {
      EXPECT_EQ(Json("UpdateMediaLocations", json::array()),
                (json{{"resolved", 2}, {"unresolved", 1}}))
          << "the middle of the Atlantic has no place";
    });
    EXPECT_EQ(events.size(), 3u) << "every photo with a position, once";
    expect(locale == "zh-CN");
    // The search of the Photo screen finds a photo by its city.
    const json found =
        Json("ListMedias",
             {{{"page", 1}, {"size", 10}, {"fulltext", locale == "zh-CN" ? "深圳" : "Sydney"}}});
    EXPECT_EQ(found["count"], 1) << found.dump();

    EXPECT_EQ(Json("ResetMediaLocations", json::array()), (json{{"reset", 2}}));
    for (const auto& [name, addr] : addresses())
      EXPECT_EQ(addr, "") << name;
  }
}

TEST_F(AppTest, NoPhotosToLocateEndsAtOnce) {
  Photo(dir_ / "in/a.jpg", "2021:01:01 00:00:00");  // no position
  ASSERT_EQ(Call("ImportMedias", json::array({dir_ / "in"})).first, 200);
  EXPECT_TRUE(Events("updateMediaLocations", [&] {
                EXPECT_EQ(Json("UpdateMediaLocations", json::array()),
                          (json{{"resolved", 0}, {"unresolved", 0}}));
              }).empty());
}

TEST_F(AppTest, DialogsAndSavedCopies) {
  shell_.folder = "";
  EXPECT_EQ(Json("OpenDirDialog", json::array()), "") << "cancelled";
  shell_.folder = "/media/card";
  EXPECT_EQ(Json("OpenDirDialog", json::array()), "/media/card");
  // A dialog that fails in the window is an error of the program (its
  // reason goes to the log), never what a page takes for the absence of a
  // window.
  shell_.failure = "cannot show the dialog";
  EXPECT_EQ(Call("OpenDirDialog", json::array()),
            (std::pair<int, std::string>{500, "internalError"}));
  shell_.failure.clear();

  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  const json row = Json("ListMedias", json::array({json::object()}))["rows"][0];
  shell_.save_as = "";
  EXPECT_EQ(Call("SaveAsDialog", json::array({row["dir"], row["name"]})).first, 200);
  shell_.save_as = dir_ / "out/copy.jpg";
  EXPECT_EQ(Call("SaveAsDialog", json::array({row["dir"], row["name"]})).first, 200);
  EXPECT_TRUE(Exist(dir_ / "out/copy.jpg"));
  // Only files of the library can be copied out.
  shell_.save_as = dir_ / "out/stolen";
  for (const json& args : {json::array({"..", "etc/passwd"}), json::array({"/etc", "passwd"}),
                           json::array({"2021/05/../../..", "x.db"}), json::array({"", ""}),
                           json::array({row["dir"], "missing.jpg"})}) {
    EXPECT_EQ(Call("SaveAsDialog", args), (std::pair<int, std::string>{500, "notLibraryFile"}))
        << args.dump();
  }
  EXPECT_FALSE(Exist(dir_ / "out/stolen"));
  shell_.failure = "cannot show the dialog";
  EXPECT_EQ(Call("SaveAsDialog", json::array({row["dir"], row["name"]})),
            (std::pair<int, std::string>{500, "internalError"}));
}

// In a browser there is no window: the pages tell it by this one error and
// show their own folder chooser or the browser's download instead.
TEST_F(AppTest, WithoutAWindowTheDialogsAnswerNoWindow) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  const json row = Json("ListMedias", json::array({json::object()}))["rows"][0];
  const App browser(*media_, *settings_);
  EXPECT_FALSE(browser.HasWindow());
  EXPECT_EQ(browser.OpenDirDialog().message(), "noWindow");
  EXPECT_EQ(browser.SaveAsDialog(row["dir"], row["name"]).message(), "noWindow");
  EXPECT_EQ(browser.SaveAsDialog(row["dir"], "missing.jpg").message(), "notLibraryFile")
      << "a file that is not the library's is refused first";

  // The pages ask once at their start, over the same bridge as any call.
  EXPECT_EQ(Call("HasWindow", json::array()), (std::pair<int, std::string>{200, "true"}));
  shell_.window = false;
  EXPECT_EQ(Call("HasWindow", json::array()), (std::pair<int, std::string>{200, "false"}));
}

// The storage folder's identity. Photos to import, each dated apart, in
// `folder`; answers their names.
std::vector<std::string> ManyPhotos(const std::string& folder, int n) {
  EXPECT_TRUE(MakeDir(folder).ok());
  const std::string base = folder + "/.base.jpg";
  MakeNoise(base, 48, 32);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2019:%02d:%02d %02d:%02d:00", 1 + i % 12, 1 + i % 28, i % 24,
                  i % 60);
    names.push_back("IMG_" + std::to_string(1000 + i) + ".jpg");
    EXPECT_TRUE(WriteAttrs(base, folder + "/" + names.back(), {{"DateTimeOriginal", date}}).ok());
  }
  EXPECT_TRUE(Remove(base).ok());
  return names;
}

// The digests of the media files below `root`, each with how often it is
// there.
std::map<std::string, int> DigestsBelow(const std::string& root) {
  std::map<std::string, int> digests;
  for (const auto& [rel, bytes] : FilesBelow(root)) {
    if (!rel.ends_with(".jpg")) continue;
    ++digests[Md5Hex(bytes)];
  }
  return digests;
}

// A storage folder that goes away in the middle of an import, renamed (a
// drive's folder renamed, a share dropped) or unmounted (a drive pulled):
// the import stops and says so, nothing is filed anywhere else, and no
// later job loses a record or a backup copy.
class StorageGoneTest : public AppTest {
 protected:
  void ImportLosingItsFolder(bool unmount);
};

void StorageGoneTest::ImportLosingItsFolder(bool unmount) {
  {
    const std::string run = dir_ / (unmount ? "unmounted" : "renamed");
    const std::string drive = run + "/drive";  // where the files really are
    const std::string storage = run + "/albums";
    ASSERT_TRUE(MakeDir(drive, storage).ok());
    if (unmount && testing::RunTool({"mount", "--bind", drive, storage}).status != 0) {
      GTEST_SKIP() << "no drive can be mounted here (it needs root)";
    }
    SetFolders(storage, run + "/backup");

    // A first import and a backup: the library as it stood.
    const std::string in = run + "/in";
    ManyPhotos(in, 20);
    ASSERT_EQ(Call("ImportMedias", json::array({in})).first, 200);
    ASSERT_EQ(Call("BackupMedias", json::array()).first, 200);
    const std::map<std::string, int> backed_up = DigestsBelow(run + "/backup");
    ASSERT_EQ(backed_up.size(), 20u);

    // The second import loses its folder after its 15th photo.
    const std::string more = run + "/more";
    ManyPhotos(more, 60);
    std::map<std::string, std::string> originals;
    for (const auto& [rel, bytes] : FilesBelow(more))
      originals[Md5Hex(bytes)] = rel;
    const std::string gone_to = run + "/albums.old";
    std::atomic<bool> taken{false};
    shell_.on_emit = [&](std::string_view, int64_t index, int64_t) {
      if (index != 15 || taken.exchange(true)) return;
      if (unmount) {
        EXPECT_EQ(testing::RunTool({"umount", "-l", storage}).status, 0);
      } else {
        EXPECT_EQ(std::rename(storage.c_str(), gone_to.c_str()), 0);
      }
    };
    EXPECT_EQ(Call("ImportMedias", json::array({more})),
              (std::pair<int, std::string>{500, "storageMissing: " + storage}));
    shell_.on_emit = nullptr;
    ASSERT_TRUE(taken);

    // Nothing was made where the folder was: not gone, it would be an
    // empty mount point.
    if (unmount) {
      EXPECT_TRUE(FilesBelow(storage).empty()) << "filed into the bare mount point";
    } else {
      EXPECT_FALSE(Exist(storage)) << "the storage folder was made again";
    }
    // Every photo is in exactly one place: still to import, or filed with
    // the rest of the library where it went.
    const std::string library = unmount ? drive : gone_to;
    const std::map<std::string, int> filed = DigestsBelow(library);
    const std::map<std::string, int> left = DigestsBelow(more);
    for (const auto& [digest, name] : originals) {
      const int count = (filed.contains(digest) ? filed.at(digest) : 0) +
                        (left.contains(digest) ? left.at(digest) : 0);
      EXPECT_EQ(count, 1) << name;
    }
    // A photo moved in just as the folder went may have no record yet;
    // the next synchronisation gives it one.
    const int64_t records = Json("StatMedias", json::array())["medias"];
    EXPECT_LE(records, static_cast<int64_t>(filed.size()));

    // The next jobs change nothing while the folder is away.
    EXPECT_EQ(Call("SyncMedias", json::array()).first, 500);
    EXPECT_EQ(Call("BackupMedias", json::array()).first, 500);
    EXPECT_EQ(Call("ImportMedias", json::array({more})).first, 500);
    EXPECT_EQ(Json("StatMedias", json::array())["medias"], records);
    EXPECT_EQ(DigestsBelow(run + "/backup"), backed_up);

    // Back in place, the library is whole, drops no record, and goes on.
    if (unmount) {
      ASSERT_EQ(testing::RunTool({"mount", "--bind", drive, storage}).status, 0);
    } else {
      ASSERT_EQ(std::rename(gone_to.c_str(), storage.c_str()), 0);
    }
    EXPECT_EQ(Call("SyncMedias", json::array()).first, 200);
    EXPECT_EQ(Json("StatMedias", json::array()),
              (json{{"files", filed.size()}, {"medias", filed.size()}}));
    EXPECT_EQ(Call("ImportMedias", json::array({more})).first, 200);
    EXPECT_EQ(Call("BackupMedias", json::array()).first, 200);
    EXPECT_EQ(Json("StatMedias", json::array())["medias"], 80);
    EXPECT_EQ(DigestsBelow(run + "/backup").size(), 80u);
    if (unmount) testing::RunTool({"umount", "-l", storage});
  }
}

TEST_F(StorageGoneTest, RenamedDuringAnImport) {
  ImportLosingItsFolder(false);
}

TEST_F(StorageGoneTest, UnmountedDuringAnImport) {
  ImportLosingItsFolder(true);
}

// A mount point whose drive is not mounted holds one stray photo of the
// library (filed there by an earlier version): it is still not the library.
TEST_F(AppTest, AStrayPhotoDoesNotMakeAFolderTheLibrary) {
  ManyPhotos(dir_ / "in", 10);
  ASSERT_EQ(Call("ImportMedias", json::array({dir_ / "in"})).first, 200);
  ASSERT_EQ(Call("BackupMedias", json::array()).first, 200);
  const json row = Json("ListMedias", json::array({json{{"size", 1}}}))["rows"][0];
  const std::string rel = row["dir"].get<std::string>() + "/" + row["name"].get<std::string>();
  const std::string mount = dir_ / "mount";
  ASSERT_TRUE(MakeDir(DirName(mount + "/" + rel)).ok());
  WriteFile(mount + "/" + rel, ReadFile(Storage() + "/" + rel));
  SetFolders(mount, dir_ / "albums_backup");

  for (const char* job : {"SyncMedias", "BackupMedias", "UpdateMediaLocations"}) {
    EXPECT_EQ(Call(job, json::array()),
              (std::pair<int, std::string>{500, "storageMissing: " + mount}))
        << job;
  }
  EXPECT_EQ(Call("RemoveMedia", json::array({row["id"]})),
            (std::pair<int, std::string>{500, "storageMissing: " + mount}));
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 10);
  EXPECT_EQ(DigestsBelow(dir_ / "albums_backup").size(), 10u);
  EXPECT_FALSE(Exist(mount + "/" + std::string(kLibraryMarker)));
}

// What a user who moves the library does: moves the whole folder, its
// marker with it, and names the new place in the settings. A copy of the
// photos without the marker, in a library that holds them all, is taken
// as the library's too; a folder of another library is not.
TEST_F(AppTest, AMovedLibraryFollowsItsFilesAndAForeignOneIsRefused) {
  ManyPhotos(dir_ / "in", 6);
  ASSERT_EQ(Call("ImportMedias", json::array({dir_ / "in"})).first, 200);
  ASSERT_TRUE(Exist(Storage() + "/" + std::string(kLibraryMarker)));

  const std::string moved = dir_ / "new drive/albums";
  ASSERT_TRUE(MakeDir(DirName(moved)).ok());
  ASSERT_EQ(std::rename(Storage().c_str(), moved.c_str()), 0);
  SetFolders(moved, dir_ / "albums_backup");
  EXPECT_TRUE(Events("syncMedias", [&] {
                EXPECT_EQ(Call("SyncMedias", json::array()).first, 200);
              }).empty());
  EXPECT_EQ(Json("StatMedias", json::array()), (json{{"files", 6}, {"medias", 6}}));

  // The photos copied without the hidden marker.
  const std::string copied = dir_ / "copied";
  for (const auto& [rel, bytes] : FilesBelow(moved))
    WriteFile(copied + "/" + rel, bytes);
  SetFolders(copied, dir_ / "albums_backup");
  EXPECT_EQ(Call("SyncMedias", json::array()).first, 200);
  EXPECT_TRUE(Exist(copied + "/" + std::string(kLibraryMarker)));

  // Another library's folder: marked with another id.
  const std::string foreign = dir_ / "foreign";
  for (const auto& [rel, bytes] : FilesBelow(moved))
    WriteFile(foreign + "/" + rel, bytes);
  WriteFile(foreign + "/" + std::string(kLibraryMarker), "quillet-library 0123456789abcdef\n");
  SetFolders(foreign, dir_ / "albums_backup");
  EXPECT_EQ(Call("SyncMedias", json::array()),
            (std::pair<int, std::string>{500, "storageMissing: " + foreign}));
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 6);
}

// A library made anew (its database lost) on the folders of an earlier one
// carries it on: the storage folder's records come back by a sync, and the
// earlier backup is its own.
TEST_F(AppTest, ANewLibraryCarriesOnTheEarlierOneOfItsFolders) {
  ManyPhotos(dir_ / "in", 4);
  ASSERT_EQ(Call("ImportMedias", json::array({dir_ / "in"})).first, 200);
  ASSERT_EQ(Call("BackupMedias", json::array()).first, 200);

  testing::TestDb fresh(testing::Backend::kSqlite);
  ASSERT_TRUE(fresh.ok());
  SettingSvc settings(NewDataSvc<Setting>("olvan:settings", fresh.db(), fresh.ids()));
  ASSERT_TRUE(settings.SaveSetting(settings_->GetSetting()).ok());
  MediaSvc media(NewDataSvc<Media>("olvan:medias", fresh.db(), fresh.ids()), settings, nullptr);
  App app(media, settings);
  EXPECT_TRUE(app.SyncMedias().ok());
  EXPECT_EQ(*media.data().Count(), 4);
  EXPECT_TRUE(app.BackupMedias().ok());
  EXPECT_EQ(DigestsBelow(dir_ / "albums_backup").size(), 4u);
}

// A backup drive that is not mounted, or a folder of another library's
// backup, is never taken for this library's backup.
TEST_F(AppTest, ABackupFolderThatIsNotTheLibrarysIsRefused) {
  ManyPhotos(dir_ / "in", 3);
  ASSERT_EQ(Call("ImportMedias", json::array({dir_ / "in"})).first, 200);
  const std::string backup = dir_ / "albums_backup";
  ASSERT_EQ(Call("BackupMedias", json::array()).first, 200);
  ASSERT_TRUE(Exist(backup + "/" + std::string(kBackupMarker)));

  // Its drive away: the mount point stays, empty.
  const std::string away = dir_ / "backup away";
  ASSERT_EQ(std::rename(backup.c_str(), away.c_str()), 0);
  ASSERT_TRUE(MakeDir(backup).ok());
  EXPECT_EQ(Call("BackupMedias", json::array()),
            (std::pair<int, std::string>{500, "backupMissing: " + backup}));
  EXPECT_TRUE(ListDir(backup).empty());

  // Another library's backup.
  ASSERT_TRUE(Remove(backup).ok());
  ASSERT_EQ(std::rename(away.c_str(), backup.c_str()), 0);
  WriteFile(backup + "/" + std::string(kBackupMarker), "quillet-backup 0123456789abcdef\n");
  WriteFile(backup + "/theirs/only.jpg", "their only copy");
  EXPECT_EQ(Call("BackupMedias", json::array()),
            (std::pair<int, std::string>{500, "backupForeign: " + backup}));
  EXPECT_TRUE(Exist(backup + "/theirs/only.jpg"));

  // A new backup folder is this library's from its first backup on.
  SetFolders(Storage(), dir_ / "second backup");
  EXPECT_EQ(Call("BackupMedias", json::array()).first, 200);
  EXPECT_EQ(DigestsBelow(dir_ / "second backup").size(), 3u);
}

// A backup cut off by a kill leaves its temporary copies; the next backup
// takes them away, as a sync does those of the storage folder.
TEST_F(AppTest, ABackupRemovesTheCopiesAnEarlierOneLeftHalfDone) {
  ManyPhotos(dir_ / "in", 2);
  ASSERT_EQ(Call("ImportMedias", json::array({dir_ / "in"})).first, 200);
  ASSERT_EQ(Call("BackupMedias", json::array()).first, 200);
  // A process that is gone, as a killed backup is.
  const int64_t gone = testing::EndedProcessId();
  ASSERT_GT(gone, 0);
  const std::string stale =
      dir_ / ("albums_backup/2019/01/.IMG.jpg.part-" + std::to_string(gone) + "-7");
  WriteFile(stale, "half a copy");
  EXPECT_EQ(Call("BackupMedias", json::array()).first, 200);
  EXPECT_FALSE(Exist(stale));
}

// Folders that cannot hold a library are not saved.
TEST_F(AppTest, SettingsWithFoldersThatCannotHoldALibraryAreRefused) {
  const Setting before = settings_->GetSetting();
  const std::string data = dir_ / "program data";
  AppContext context = Context();
  const AppContext saved_context = context;
  context.data_dir = data;
  SetContext(context);
  const struct {
    std::string storage, backup, error;
  } kRefused[] = {
      {"", dir_ / "b", "folderNotAbsolute"},
      {"albums", dir_ / "b", "folderNotAbsolute"},
      {dir_ / "a", "backup", "folderNotAbsolute"},
      {dir_ / "a", dir_ / "a", "foldersNested"},
      {dir_ / "a", dir_ / "a/b", "foldersNested"},
      {dir_ / "a/b", dir_ / "a/", "foldersNested"},
      {data, dir_ / "b", "folderOfProgram"},
      {data + "/", dir_ / "b", "folderOfProgram"},
      {dir_ / "a", data, "folderOfProgram"},
      {dir_.path(), "/elsewhere/b", "folderOfProgram"},  // holds the program's data
      {dir_.path(), dir_ / "elsewhere/b", "foldersNested"},
  };
  for (const auto& [storage, backup, error] : kRefused) {
    json setting = Json("GetSetting", json::array({nullptr}));
    setting["storageDir"] = storage;
    setting["backupDir"] = backup;
    EXPECT_EQ(Call("SaveSetting", json::array({setting})),
              (std::pair<int, std::string>{500, error}))
        << storage << " " << backup;
  }
  EXPECT_EQ(settings_->GetSetting().StorageDir, before.StorageDir);
  EXPECT_EQ(settings_->GetSetting().BackupDir, before.BackupDir);

  // Without a backup folder, with folders beside each other, and with a
  // portable copy's albums inside its own folder, it saves.
  const std::pair<std::string, std::string> kSaved[] = {
      {Storage(), ""},
      {Storage(), dir_ / "albums_backup"},
      {data + "/albums", data + "/albums_backup"},
  };
  for (const auto& [storage, backup] : kSaved) {
    json setting = Json("GetSetting", json::array({nullptr}));
    setting["storageDir"] = storage;
    setting["backupDir"] = backup;
    EXPECT_EQ(Call("SaveSetting", json::array({setting})).first, 200) << storage << " " << backup;
  }
  SetContext(saved_context);
}

// A full drive is found by the system's error number, whatever language
// the system's messages are in.
TEST_F(AppTest, AFullDriveIsFoundInAnyLanguage) {
  if (testing::kWindows) {
    GTEST_SKIP() << "Windows' error messages follow the user's language, not the C locale";
  }
  const char* former = std::setlocale(LC_ALL, nullptr);
  const std::string saved = former != nullptr ? former : "C";
  if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr) GTEST_SKIP() << "no de_DE.UTF-8 locale";
  if (std::string(std::strerror(ENOSPC)) == "No space left on device") {
    std::setlocale(LC_ALL, saved.c_str());
    GTEST_SKIP() << "the system's messages are not translated here";
  }
  const std::string drive = dir_ / "drive";
  const testing::SmallDrive mounted(drive, "1m");
  if (!mounted.ok()) GTEST_SKIP() << "no small drive can be mounted here (it needs root)";
  SetFolders(drive + "/albums", dir_ / "backup");
  const std::string in = dir_ / "in";
  ASSERT_TRUE(MakeDir(in).ok());
  for (int i = 0; i < 12; ++i)
    MakeNoise(in + "/IMG_" + std::to_string(i) + ".jpg", 720, 720);
  const auto answer = Call("ImportMedias", json::array({in}));
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(answer, (std::pair<int, std::string>{500, "storageFull"}));
}

}  // namespace
}  // namespace quillet

namespace quillet {
namespace {

// A link placed in the storage folder, to a photo outside it or to a
// folder ("/", or one outside), is no media of the library: synchronising
// does not import its target, a backup does not copy it, an edit of a
// record named after it reads nothing. A link in a chosen import folder
// still brings its file, as it always did.
TEST_F(AppTest, LinksInTheStorageFolderAreNoMedia) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Call("ImportMedias", json::array({dir_ / "in"}));
  ASSERT_EQ(Json("StatMedias", json::array())["medias"], 1);
  Photo(dir_ / "outside/secret.jpg", "2019:01:01 10:00:00");
  const std::string secret = ReadFile(dir_ / "outside/secret.jpg");
  ASSERT_TRUE(MakeDir(Storage() + "/2019/01").ok());
  if (!testing::MakeLink(dir_ / "outside/secret.jpg", Storage() + "/2019/01/passwd.jpg")) {
    GTEST_SKIP() << "no symbolic links here (Wine makes none)";
  }
  ASSERT_TRUE(testing::MakeLink(dir_ / "outside", Storage() + "/away", true));
  ASSERT_TRUE(testing::MakeLink(testing::kWindows ? "C:/" : "/", Storage() + "/root", true));

  EXPECT_TRUE(Events("syncMedias", [&] { Call("SyncMedias", json::array()); }).empty());
  EXPECT_EQ(Json("StatMedias", json::array()), (json{{"files", 1}, {"medias", 1}}));
  EXPECT_EQ(ReadFile(dir_ / "outside/secret.jpg"), secret);
  EXPECT_TRUE(std::filesystem::is_symlink(testing::FsPath(Storage() + "/2019/01/passwd.jpg")));

  EXPECT_EQ(Events("backupMedias", [&] { Call("BackupMedias", json::array()); }).size(), 1u);
  EXPECT_FALSE(Exist(dir_ / "albums_backup/2019/01/passwd.jpg"));
  EXPECT_FALSE(Exist(dir_ / "albums_backup/away"));
  EXPECT_FALSE(Exist(dir_ / "albums_backup/root"));

  const std::string outside_rel = (dir_ / "outside").substr(1);
  const std::pair<std::string, std::string> kEdits[] = {
      {"2019/01", "passwd.jpg"}, {"away", "secret.jpg"}, {"root/" + outside_rel, "secret.jpg"}};
  for (const auto& [dir, name] : kEdits) {
    const json record = {{"dir", dir},
                         {"name", name},
                         {"datetimeOriginal", "2020-01-01 08:00:00"},
                         {"lat", ""},
                         {"lon", ""}};
    EXPECT_EQ(Call("SaveMedia", json::array({record})),
              (std::pair<int, std::string>{500, "notLibraryFile"}))
        << dir << "/" << name;
  }
  EXPECT_EQ(ListDir(dir_ / "outside"), std::vector<std::string>{"secret.jpg"});
  EXPECT_EQ(ListDir(Storage() + "/2019/01"), std::vector<std::string>{"passwd.jpg"});
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 1);

  // Chosen for import, a folder's link to a photo brings the photo.
  ASSERT_TRUE(MakeDir(dir_ / "card").ok());
  ASSERT_TRUE(testing::MakeLink(dir_ / "outside/secret.jpg", dir_ / "card/linked.jpg"));
  Call("ImportMedias", json::array({dir_ / "card"}));
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 2);
}

// Each call that may change records tells the pages once as it ends,
// whether it succeeded or not: after its records are written (the count
// the event sees) and before it answers (the event comes before the
// test's own end mark on the stream). A backup changes no record.
TEST_F(AppTest, CallsThatMayChangeRecordsSayMediasChangedOnce) {
  Photo(dir_ / "in/a.jpg", "2021:05:01 10:00:00");
  Photo(dir_ / "in/b.jpg", "2021:05:02 10:00:00");
  std::atomic<int64_t> seen{-1};  // the records when the event was sent
  shell_.on_emit = [&](std::string_view name, int64_t, int64_t) {
    if (name == kMediasChanged) seen = *media_->data().Count();
  };
  // Calls `method`; expects its status and one event, and answers the
  // number of records the event saw.
  const auto changed = [&](const std::string& method, const json& args, int status) {
    seen = -1;
    const auto events = Events(kMediasChanged, [&] {
      const auto [code, body] = Call(method, args);
      EXPECT_EQ(code, status) << method << " " << args.dump() << ": " << body;
    });
    EXPECT_EQ(events, (std::vector<std::pair<int64_t, int64_t>>{{0, 0}}))
        << method << " " << args.dump();
    return seen.load();
  };
  const auto row = [&](int i) {
    return Json("ListMedias", json::array({json::object()}))["rows"][i];
  };

  EXPECT_EQ(changed("ImportMedias", json::array({dir_ / "in"}), 200), 2);
  EXPECT_EQ(changed("ImportMedias", json::array({dir_ / "unplugged"}), 500), 2);
  json edited = row(0);
  edited["datetimeOriginal"] = "2020-01-01 08:00:00";
  EXPECT_EQ(changed("SaveMedia", json::array({edited}), 200), 3);
  EXPECT_EQ(changed("SaveMedia", json::array({{{"dir", "2021/05"}, {"name", "none.jpg"}}}), 500),
            3);
  EXPECT_EQ(changed("UpdateMediaLocations", json::array(), 200), 3);
  EXPECT_EQ(changed("ResetMediaLocations", json::array(), 200), 3);
  EXPECT_EQ(changed("RemoveMedia", json::array({row(0)["id"]}), 200), 2);
  EXPECT_EQ(changed("RemoveSimilarMedia", json::array({row(0)["id"]}), 200), 1);
  EXPECT_EQ(changed("RemoveMedia", json::array({12345}), 500), 1);
  // The file of the last record goes by hand: the synchronisation drops it.
  ASSERT_TRUE(Remove(Storage() + "/" + row(0)["dir"].get<std::string>() + "/" +
                     row(0)["name"].get<std::string>())
                  .ok());
  Photo(Storage() + "/2019/02/c.jpg", "2019:02:01 10:00:00");
  EXPECT_EQ(changed("SyncMedias", json::array(), 200), 1);
  EXPECT_TRUE(row(0)["name"].get<std::string>().starts_with("20190201100000_")) << row(0);

  EXPECT_TRUE(Events(kMediasChanged, [&] { Call("BackupMedias", json::array()); }).empty());
}

// An import says what it filed, what the library had already, and what it
// left in the folder and why: the first few files by path, hidden files
// not counted.
TEST_F(AppTest, AnImportSaysWhatItFiledAndWhatItLeft) {
  const std::string in = dir_ / "card";
  Photo(in + "/a.jpg", "2021:05:01 10:00:00");
  Photo(in + "/b.jpg", "2021:05:02 10:00:00");
  Photo(in + "/sub/c.jpg", "2021:05:03 10:00:00");
  std::filesystem::copy_file(testing::FsPath(in + "/a.jpg"), testing::FsPath(in + "/sub/dup.jpg"));
  WriteFile(in + "/notes.txt", "words");
  WriteFile(in + "/sub/readme", "words");
  WriteFile(in + "/.hidden.txt", "hidden");
  WriteFile(in + "/.git/config", "hidden too");
  // Named as a photo, but every read of it fails (Linux only: Windows has
  // no such file, and Wine no links).
  const bool unreadable =
      !testing::kWindows && testing::MakeLink("/proc/self/mem", in + "/mem.jpg");
  // A photo below a folder named as the posters' is never taken.
  Photo(in + "/thumbnails/d.jpg", "2021:05:04 10:00:00");
  for (int i = 0; i < 12; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "/z%02d.txt", i);
    WriteFile(in + name, "x");
  }
  const auto left = [](const std::string& name, const char* why) {
    return json{{"name", name}, {"why", why}};
  };
  json named = json::array();
  if (unreadable) named.push_back(left("mem.jpg", kLeftUnreadable));
  for (const json& l : {left("notes.txt", kLeftNotMedia), left("sub/readme", kLeftNotMedia),
                        left("thumbnails/d.jpg", kLeftNotMoved)}) {
    named.push_back(l);
  }
  for (int i = 0; named.size() < kLeftFilesNamed; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "z%02d.txt", i);
    named.push_back(left(name, kLeftNotMedia));
  }
  EXPECT_EQ(
      Json("ImportMedias", json::array({in})),
      (json{
          {"filed", 3}, {"duplicates", 1}, {"left", unreadable ? 16 : 15}, {"leftFiles", named}}));
  EXPECT_EQ(Json("StatMedias", json::array())["medias"], 3);
  EXPECT_EQ(ListDir(Storage() + "/recyclebin").size(), 1u);

  // Again: the library has them all; nothing new, the same left.
  EXPECT_EQ(Json("ImportMedias", json::array({in}))["filed"], 0);
  // Bytes the library has, found at a later import, are duplicates.
  ASSERT_TRUE(MakeDir(dir_ / "again").ok());
  std::filesystem::copy_file(
      testing::FsPath(Storage() + "/recyclebin/" + ListDir(Storage() + "/recyclebin")[0]),
      testing::FsPath(dir_ / "again/x.jpg"));
  WriteFile(dir_ / "again/.DS_Store", "hidden");
  EXPECT_EQ(Json("ImportMedias", json::array({dir_ / "again"})),
            (json{{"filed", 0}, {"duplicates", 1}, {"left", 0}, {"leftFiles", json::array()}}));

  // Nothing to import: only what is left.
  WriteFile(dir_ / "texts/a.txt", "words");
  EXPECT_EQ(Json("ImportMedias", json::array({dir_ / "texts"})),
            (json{{"filed", 0},
                  {"duplicates", 0},
                  {"left", 1},
                  {"leftFiles", json::array({left("a.txt", kLeftNotMedia)})}}));
}

// An import answers once its files are filed: the refresh of the
// database's statistics that follows never holds the answer. Another
// program holds the database's write lock from the moment the last file is
// recorded; the import still answers what it filed, and the statistics
// follow once the lock is let go.
class AppOnItsOwnDatabaseFile : public AppTest {
 protected:
  void SetUp() override {
    db_file_ = dir_ / "library.db";
    AppTest::SetUp();
  }
};

TEST_F(AppOnItsOwnDatabaseFile, AnImportAnswersBeforeTheStatisticsAreRefreshed) {
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
    Photo(dir_ / ("in/" + std::string(name)),
          "2021:05:0" + std::string(1, name[0] - 'a' + '1') + " 10:00:00");
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(db_file_.c_str(), &other), SQLITE_OK);
  const std::unique_ptr<sqlite3, int (*)(sqlite3*)> closed(other, sqlite3_close);
  // The rows of the media table as the statistics last counted them.
  const auto counted = [&] {
    int64_t rows = -1;
    sqlite3_exec(
        other, "SELECT max(CAST(stat AS INTEGER)) FROM sqlite_stat1 WHERE tbl = 'media'",
        [](void* out, int, char** values, char**) {
          *static_cast<int64_t*>(out) = values[0] == nullptr ? 0 : std::atoll(values[0]);
          return 0;
        },
        &rows, nullptr);
    return rows;
  };
  ASSERT_NE(counted(), 3);
  std::atomic<bool> locked{false};
  shell_.on_emit = [&](std::string_view name, int64_t index, int64_t count) {
    if (name == "importMedias" && index == count) {
      locked = sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
  };
  EXPECT_EQ(Json("ImportMedias", json::array({dir_ / "in"}))["filed"], 3);
  ASSERT_TRUE(locked);
  EXPECT_NE(counted(), 3) << "the statistics wait for the lock, the answer did not";
  ASSERT_EQ(sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);
  app_->WaitForStatistics();
  EXPECT_EQ(counted(), 3);
}

}  // namespace
}  // namespace quillet
