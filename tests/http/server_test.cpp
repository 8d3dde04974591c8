#include "http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>

namespace quillet {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const PageFiles kPages = {
    {"/index.html", {"<html>pages</html>", "text/html; charset=utf-8"}},
    {"/assets/app.js", {"console.log(1)", "text/javascript"}},
};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Bind("Echo", 2, [this](const json& args) -> Result<std::optional<json>> {
      ++calls_;
      return std::optional<json>(args);
    });
    server_.Bind("Fail", 0, [this](const json&) -> Result<std::optional<json>> {
      ++calls_;
      return Status::Error("e.noSuchThing: \"x\"");
    });
    server_.Bind("Nothing", 1, [this](const json&) -> Result<std::optional<json>> {
      ++calls_;
      return std::optional<json>();
    });
    server_.Bind("Null", 0, [](const json&) -> Result<std::optional<json>> {
      return std::optional<json>(json(nullptr));
    });
    server_.Bind("Wait", 0, [this](const json&) -> Result<std::optional<json>> {
      gate_.wait();
      return std::optional<json>(json("done"));
    });
    server_.SetMediaHandler([this](const MediaRequest& req) -> MediaAnswer {
      if (req.path == "/slow.jpg") {  // a picture that waits its turn
        ++waiting_;
        gate_.wait();
        return MediaBytes{"jpeg", "image/jpeg"};
      }
      ++calls_;
      if (req.path == "/2024/05/a.jpg") return MediaBytes{"jpeg", "image/jpeg"};
      return NotMedia{};
    });
    ASSERT_TRUE(server_.Start().ok());
    cookie_ = std::string(WebServer::kCookie) + "=" + token_;
  }

  httplib::Client Client() const {
    httplib::Client c("127.0.0.1", server_.port());
    c.set_read_timeout(10, 0);
    return c;
  }
  httplib::Headers Session() const { return {{"Cookie", cookie_}}; }
  httplib::Result Call(const std::string& method, const std::string& body,
                       httplib::Headers headers) const {
    return Client().Post(("/api/" + method).c_str(), headers, body, "application/json");
  }
  std::string Host() const { return "127.0.0.1:" + std::to_string(server_.port()); }

  const std::string token_ = NewSessionToken();
  WebServer server_{token_, &kPages};
  std::string cookie_;
  std::atomic<int> calls_{0};
  std::atomic<int> waiting_{0};
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
};

TEST(SessionToken, Has256RandomBits) {
  const std::string a = NewSessionToken(), b = NewSessionToken();
  EXPECT_TRUE(std::regex_match(a, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(a, b);
}

TEST_F(ServerTest, EntryAddressSetsAStrictHttpOnlyCookie) {
  EXPECT_EQ(server_.EntryUrl(),
            "http://127.0.0.1:" + std::to_string(server_.port()) + "/?token=" + token_);
  auto res = Client().Get(("/?token=" + token_).c_str());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 303);
  EXPECT_EQ(res->get_header_value("Location"), "/");
  EXPECT_EQ(res->get_header_value("Set-Cookie"), cookie_ + "; Path=/; HttpOnly; SameSite=Strict");

  auto wrong = Client().Get(("/?token=" + std::string(64, '0')).c_str());
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->status, 403);
  EXPECT_FALSE(wrong->has_header("Set-Cookie"));
}

TEST_F(ServerTest, ServesThePages) {
  auto index = Client().Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->body, "<html>pages</html>");
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  auto js = Client().Get("/assets/app.js");
  ASSERT_TRUE(js);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript");
  EXPECT_FALSE(js->has_header("Access-Control-Allow-Origin"));
}

// Compressing costs far more than it saves on a loopback connection: a
// browser asking for brotli waited most of a second for the pages' script.
TEST_F(ServerTest, AnswersUncompressedWhateverTheClientAccepts) {
  httplib::Client c = Client();
  c.set_decompress(false);
  const httplib::Headers br = {{"Accept-Encoding", "br, gzip, deflate"}, {"Cookie", cookie_}};
  for (const char* path : {"/", "/assets/app.js"}) {
    auto res = c.Get(path, br);
    ASSERT_TRUE(res) << path;
    EXPECT_FALSE(res->has_header("Content-Encoding")) << path;
    EXPECT_EQ(res->body,
              std::string(kPages.at(path == std::string("/") ? "/index.html" : path).content))
        << path;
  }
  auto echo =
      c.Post("/api/Echo", br, R"(["a long text", "another long text"])", "application/json");
  ASSERT_TRUE(echo);
  EXPECT_FALSE(echo->has_header("Content-Encoding"));
  EXPECT_EQ(json::parse(echo->body), json::parse(R"(["a long text", "another long text"])"));
}

TEST_F(ServerTest, CallsBoundMethodsWithTheirArguments) {
  auto echo = Call("Echo", R"([1, {"a": null}])", Session());
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(json::parse(echo->body), json::parse(R"([1, {"a": null}])"));

  auto fail = Call("Fail", "[]", Session());
  ASSERT_TRUE(fail);
  EXPECT_EQ(fail->status, 500);
  EXPECT_EQ(fail->body, "e.noSuchThing: \"x\"");  // the error text unchanged

  auto nothing = Call("Nothing", "[null]", Session());
  ASSERT_TRUE(nothing);
  EXPECT_EQ(nothing->status, 200);
  EXPECT_EQ(nothing->body, "");

  auto null = Call("Null", "[]", Session());
  ASSERT_TRUE(null);
  EXPECT_EQ(null->body, "null");
  EXPECT_EQ(calls_, 3);
}

TEST_F(ServerTest, RefusesWrongArgumentsWithoutCalling) {
  for (const char* body : {"[1]", "[1, 2, 3]", "[]", "{\"a\": 1}", "not json", ""}) {
    auto res = Call("Echo", body, Session());
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << body;
  }
  auto unknown = Call("Missing", "[]", Session());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 404);
  EXPECT_EQ(calls_, 0);
}

TEST_F(ServerTest, RefusesRequestsWithoutTheSessionOrFromElsewhere) {
  const std::string port = std::to_string(server_.port());
  const std::string other_port = std::to_string(server_.port() == 1 ? 2 : server_.port() - 1);
  const std::string name(WebServer::kCookie);
  const struct {
    const char* what;
    std::string method, path;
    httplib::Headers headers;
    int status;
  } cases[] = {
      {"no cookie", "POST", "/api/Echo", {}, 403},
      {"wrong cookie", "POST", "/api/Echo", {{"Cookie", name + "=" + std::string(64, 'a')}}, 403},
      {"cookie of a prefix",
       "POST",
       "/api/Echo",
       {{"Cookie", name + "=" + token_.substr(0, 32)}},
       403},
      {"cookie of another name", "POST", "/api/Echo", {{"Cookie", "other=" + token_}}, 403},
      {"token in the query", "POST", "/api/Echo?token=" + token_, {}, 403},
      {"token as a header", "POST", "/api/Echo", {{"Authorization", "Bearer " + token_}}, 403},
      {"foreign host",
       "POST",
       "/api/Echo",
       {{"Cookie", cookie_}, {"Host", "evil.example:" + port}},
       403},
      {"rebound name",
       "POST",
       "/api/Echo",
       {{"Cookie", cookie_}, {"Host", "127.0.0.1.nip.example:" + port}},
       403},
      {"other port",
       "POST",
       "/api/Echo",
       {{"Cookie", cookie_}, {"Host", "127.0.0.1:" + other_port}},
       403},
      {"host without port", "POST", "/api/Echo", {{"Cookie", cookie_}, {"Host", "127.0.0.1"}}, 403},
      {"foreign origin",
       "POST",
       "/api/Echo",
       {{"Cookie", cookie_}, {"Origin", "http://evil.example"}},
       403},
      {"null origin", "POST", "/api/Echo", {{"Cookie", cookie_}, {"Origin", "null"}}, 403},
      {"origin on another port",
       "POST",
       "/api/Echo",
       {{"Cookie", cookie_}, {"Origin", "http://127.0.0.1:" + other_port}},
       403},
      {"https origin",
       "POST",
       "/api/Echo",
       {{"Cookie", cookie_}, {"Origin", "https://127.0.0.1:" + port}},
       403},
      {"method by GET", "GET", "/api/Echo", {{"Cookie", cookie_}}, 405},
      {"events by POST", "POST", "/api/events", {{"Cookie", cookie_}}, 405},
      {"events without cookie", "GET", "/api/events", {}, 403},
      {"media without cookie", "GET", "/2024/05/a.jpg", {}, 403},
      {"media with wrong cookie", "GET", "/2024/05/a.jpg", {{"Cookie", name + "=x"}}, 403},
      {"media from a foreign host",
       "GET",
       "/2024/05/a.jpg",
       {{"Cookie", cookie_}, {"Host", "evil.example"}},
       403},
      {"page from a foreign host", "GET", "/", {{"Host", "evil.example:" + port}}, 403},
  };
  for (const auto& c : cases) {
    httplib::Client client("127.0.0.1", server_.port());
    httplib::Result res =
        c.method == "GET" ? client.Get(c.path.c_str(), c.headers)
                          : client.Post(c.path.c_str(), c.headers, "[1, 2]", "application/json");
    ASSERT_TRUE(res) << c.what;
    EXPECT_EQ(res->status, c.status) << c.what;
    EXPECT_FALSE(res->has_header("Access-Control-Allow-Origin")) << c.what;
  }
  EXPECT_EQ(calls_, 0) << "a refused request reached a method or the media";

  // The same requests with the session and our own origin pass.
  httplib::Headers own = Session();
  own.emplace("Origin", "http://127.0.0.1:" + port);
  auto ok = Call("Echo", "[1, 2]", own);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
}

TEST_F(ServerTest, HandsOtherRequestsToTheFallback) {
  auto media = Client().Get("/2024/05/a.jpg", Session());
  ASSERT_TRUE(media);
  EXPECT_EQ(media->status, 200);
  EXPECT_EQ(media->body, "jpeg");
  auto unknown = Client().Get("/notes.txt", Session());
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->status, 501);
  EXPECT_EQ(unknown->body, "");
}

// Reads an event stream until `want` events have come.
std::vector<std::pair<std::string, json>> ReadEvents(int port, const std::string& cookie,
                                                     size_t want, std::promise<void>& open) {
  std::vector<std::pair<std::string, json>> events;
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(20, 0);
  std::string buffer, name;
  bool opened = false;
  c.Get("/api/events", {{"Cookie", cookie}}, [&](const char* data, size_t n) {
    if (!opened) open.set_value(), opened = true;
    buffer.append(data, n);
    for (size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      const std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      if (line.starts_with("event: ")) name = line.substr(7);
      if (line.starts_with("data: ")) events.emplace_back(name, json::parse(line.substr(6)));
    }
    return events.size() < want;
  });
  if (!opened) open.set_value();
  return events;
}

TEST_F(ServerTest, EventStreamCarriesEveryProgressEvent) {
  constexpr int kCount = 340;
  std::promise<void> open;
  auto reader = std::async(std::launch::async,
                           [&] { return ReadEvents(server_.port(), cookie_, kCount, open); });
  open.get_future().wait();
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&, w] {
      for (int i = w + 1; i <= kCount; i += 4)
        server_.Publish("importMedias", json::array({i, kCount}));
    });
  }
  for (auto& t : workers)
    t.join();
  const auto events = reader.get();
  ASSERT_EQ(events.size(), size_t{kCount});
  std::set<int> seen;
  for (const auto& [name, data] : events) {
    EXPECT_EQ(name, "importMedias");
    EXPECT_EQ(data[1], kCount);
    seen.insert(data[0].get<int>());
  }
  EXPECT_EQ(seen.size(), size_t{kCount});
  EXPECT_EQ(*seen.begin(), 1);
  EXPECT_EQ(*seen.rbegin(), kCount);
}

TEST_F(ServerTest, LongCallsDoNotHoldUpOthers) {
  std::vector<std::future<httplib::Result>> jobs;
  for (int i = 0; i < 4; ++i) {
    jobs.push_back(std::async(std::launch::async, [&] { return Call("Wait", "[]", Session()); }));
  }
  std::promise<void> open;
  auto events =
      std::async(std::launch::async, [&] { return ReadEvents(server_.port(), cookie_, 1, open); });
  open.get_future().wait();
  std::vector<std::future<int>> media;
  for (int i = 0; i < 100; ++i) {
    media.push_back(std::async(std::launch::async, [&] {
      auto res = Client().Get("/2024/05/a.jpg", Session());
      return res ? res->status : -1;
    }));
  }
  for (auto& m : media)
    EXPECT_EQ(m.get(), 200);
  for (auto& j : jobs)
    EXPECT_EQ(j.wait_for(0s), std::future_status::timeout);
  release_.set_value();
  server_.Publish("syncMedias", json::array({1, 1}));
  for (auto& j : jobs) {
    auto res = j.get();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "\"done\"");
  }
  EXPECT_EQ(events.get().size(), 1u);
}

TEST_F(ServerTest, WaitingMediaRequestsDoNotHoldUpCallsOrEvents) {
  // More waiting pictures than a page of thumbnails, each on a connection
  // of its own.
  constexpr int kWaiting = 150;
  std::vector<std::future<int>> media;
  for (int i = 0; i < kWaiting; ++i) {
    media.push_back(std::async(std::launch::async, [&] {
      auto res = Client().Get("/slow.jpg", Session());
      return res ? res->status : -1;
    }));
  }
  for (int i = 0; i < 3000 && waiting_ < kWaiting; ++i)
    std::this_thread::sleep_for(10ms);
  if (waiting_ < kWaiting) release_.set_value();  // lets the pictures end before failing
  ASSERT_EQ(waiting_, kWaiting) << "pictures waited for a thread";

  auto echo = Call("Echo", "[1, 2]", Session());
  ASSERT_TRUE(echo) << "a call waited behind the pictures";
  EXPECT_EQ(echo->status, 200);
  std::promise<void> open;
  auto events =
      std::async(std::launch::async, [&] { return ReadEvents(server_.port(), cookie_, 1, open); });
  open.get_future().wait();
  server_.Publish("importMedias", json::array({1, 1}));
  EXPECT_EQ(events.get().size(), 1u);

  release_.set_value();
  for (auto& m : media)
    EXPECT_EQ(m.get(), 200);
}

}  // namespace
}  // namespace quillet
