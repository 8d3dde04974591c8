#include "http/server.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <regex>
#include <set>

#include "base/net.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// A client on a socket of its own, for requests an HTTP library would not
// send: written a byte at a time, cut short, or with repeated headers.
class RawClient {
 public:
  explicit RawClient(int port) {
    if (Result<OwnedSocket> sock = ConnectToLoopback(port); sock.ok()) sock_ = std::move(*sock);
  }

  bool connected() const { return sock_.valid(); }
  // False once the server has closed the connection.
  bool Send(std::string_view bytes) {
    while (!bytes.empty()) {
      if (WaitToWrite(sock_.get(), std::chrono::steady_clock::now() + 10s) != SocketWait::kReady) {
        return false;
      }
      const SocketIo io = SendNow(sock_.get(), bytes.data(), bytes.size());
      if (io.kind == SocketIo::kWouldBlock) continue;
      if (io.kind != SocketIo::kDone || io.bytes == 0) return false;
      bytes.remove_prefix(io.bytes);
    }
    return true;
  }
  // Closes the sending side, as a client leaving does.
  void EndSending() { quillet::EndSending(sock_.get()); }
  // Reads until the server closes the connection, `until` is read, or
  // `timeout` has passed; what was read, and whether the server closed.
  std::pair<std::string, bool> Read(std::chrono::milliseconds timeout,
                                    std::string_view until = {}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    for (;;) {
      if (!until.empty() && text.find(until) != std::string::npos) return {text, false};
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {text, false};
      if (WaitToRead(sock_.get(), deadline) != SocketWait::kReady) continue;
      char buf[4096];
      const SocketIo io = ReceiveNow(sock_.get(), buf, sizeof buf);
      if (io.kind == SocketIo::kWouldBlock) continue;
      if (io.kind != SocketIo::kDone) return {text, true};
      text.append(buf, io.bytes);
    }
  }

 private:
  OwnedSocket sock_;
};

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
      // Only one Host and one Origin line: a reader that takes the first
      // and one that takes the last must see the same.
      {"foreign host second",
       "POST",
       "/api/Echo",
       {{"Cookie", cookie_}, {"Host", Host()}, {"Host", "evil.example:" + port}},
       403},
      {"own host twice", "GET", "/", {{"Host", Host()}, {"Host", Host()}}, 403},
      {"empty host", "GET", "/", {{"Host", ""}}, 403},
      {"foreign origin second",
       "POST",
       "/api/Echo",
       {{"Cookie", cookie_},
        {"Origin", "http://127.0.0.1:" + port},
        {"Origin", "http://evil.example"}},
       403},
      {"empty origin", "POST", "/api/Echo", {{"Cookie", cookie_}, {"Origin", ""}}, 403},
      {"blank origin", "POST", "/api/Echo", {{"Cookie", cookie_}, {"Origin", " "}}, 403},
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

// Copying a JSON value or writing it out recurses once a level of nesting
// (as the parser and the destructor do not): arguments nested deeper than
// any call needs are refused before a method gets them, however deep.
TEST_F(ServerTest, RefusesArgumentsNestedDeeperThanAnyCallNeeds) {
  const auto arrays = [](int levels) {
    return std::string(levels, '[') + std::string(levels, ']');
  };
  const auto objects = [](int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i)
      text += R"({"a":)";
    return text + "1" + std::string(levels, '}');
  };
  // The array of the arguments is the first level.
  const struct {
    std::string first;
    int status;
  } kCases[] = {
      {arrays(63), 200},  {arrays(64), 400},  {arrays(100'000), 400},
      {objects(63), 200}, {objects(64), 400}, {objects(100'000), 400},
  };
  for (const auto& c : kCases) {
    auto res = Call("Echo", "[" + c.first + ", 1]", Session());
    ASSERT_TRUE(res) << c.first.size();
    EXPECT_EQ(res->status, c.status) << c.first.size();
  }
  EXPECT_EQ(calls_, 2);
}

// No call takes more than a few kilobytes: a longer body is refused before
// it is read (its Content-Length) or once 1 MB has come (a body of chunks),
// and a compressed body, which could hold far more, not at all.
TEST_F(ServerTest, RefusesBodiesOverOneMegabyte) {
  const std::string head = "POST /api/Echo HTTP/1.1\r\nHost: " + Host() + "\r\nCookie: " + cookie_ +
                           "\r\nContent-Type: application/json\r\n";
  {
    // 60 MB announced, a kilobyte sent: the answer comes without the rest.
    RawClient c(server_.port());
    ASSERT_TRUE(c.Send(head + "Content-Length: 60000000\r\n\r\n[\"" + std::string(1000, 'a')));
    const auto [answer, closed] = c.Read(10s, "\r\n\r\n");
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 413 ")) << answer;
  }
  // A body in chunks of 64 KB: taken whole below 1 MB; refused once 1 MB
  // has come of a longer one, whose client, still sending, reads the answer.
  const auto chunked = [&](size_t size) {
    RawClient c(server_.port());
    EXPECT_TRUE(c.Send(head + "Transfer-Encoding: chunked\r\n\r\n"));
    const std::string body = "[\"" + std::string(size - 7, 'a') + "\", 1]";
    for (size_t at = 0; at < body.size(); at += 65536) {
      const std::string chunk = body.substr(at, 65536);
      char line[32];
      std::snprintf(line, sizeof line, "%zx\r\n", chunk.size());
      if (!c.Send(line + chunk + "\r\n")) break;
    }
    c.Send("0\r\n\r\n");
    return c.Read(10s, "\r\n\r\n").first;
  };
  const std::string small = chunked(200'000);
  EXPECT_TRUE(small.starts_with("HTTP/1.1 200 ")) << small.substr(0, 200);
  const std::string large = chunked(2 << 20);
  EXPECT_TRUE(large.starts_with("HTTP/1.1 413 ")) << large.substr(0, 200);
  {
    // A small body, compressed.
    std::string gzip;
    httplib::detail::gzip_compressor compressor;
    const std::string body = "[1, 2]";
    ASSERT_TRUE(compressor.compress(body.data(), body.size(), true, [&](const char* d, size_t n) {
      gzip.append(d, n);
      return true;
    }));
    httplib::Headers headers = Session();
    headers.emplace("Content-Encoding", "gzip");
    auto res = Call("Echo", gzip, headers);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 415);
  }
  EXPECT_EQ(calls_, 1);
  // Exactly 1 MB is taken.
  const std::string full = "[\"" + std::string((1 << 20) - 7, 'a') + "\", 1]";
  ASSERT_EQ(full.size(), size_t{1} << 20);
  auto res = Call("Echo", full, Session());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_EQ(calls_, 2);
}

// A request head longer than any browser sends (64 KB) is refused without
// reading on, however it goes on.
TEST_F(ServerTest, RefusesHeadsOver64Kilobytes) {
  RawClient c(server_.port());
  c.Send("GET / HTTP/1.1\r\nHost: " + Host() + "\r\nX-Pad: " + std::string(1 << 20, 'a'));
  const auto [answer, closed] = c.Read(10s, "\r\n\r\n");
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 431 ")) << answer.substr(0, 200);
}

// A request refused before its body was read (here for want of the
// session) leaves its connection as any other does: the body is read past,
// and the next request on the connection is answered.
TEST_F(ServerTest, KeptConnectionsGoOnAfterARefusedBody) {
  const std::string call = "POST /api/Echo HTTP/1.1\r\nHost: " + Host() +
                           "\r\nContent-Type: application/json\r\nContent-Length: 6\r\n";
  RawClient c(server_.port());
  ASSERT_TRUE(c.Send(call + "\r\n[1, 2]" + call + "Cookie: " + cookie_ + "\r\n\r\n[1, 2]"));
  const auto [answers, closed] = c.Read(10s, "[1,2]");
  const size_t refused = answers.find("HTTP/1.1 403 ");
  const size_t answered = answers.find("HTTP/1.1 200 ");
  EXPECT_EQ(refused, 0u) << answers;
  EXPECT_NE(answered, std::string::npos) << answers;
  EXPECT_FALSE(closed) << answers;
  EXPECT_EQ(calls_, 1);
}

// A client that sends its request head a byte at a time, far apart enough
// for no single read to time out, is cut off once the head has taken 10 s
// as a whole; meanwhile pages and calls are answered as ever.
TEST_F(ServerTest, TricklingRequestsEndAtOneDeadlineAndHoldUpNothing) {
  constexpr int kTricklers = 20;
  // 5 bytes a second: the head would take 100 s.
  const std::string head =
      "GET / HTTP/1.1\r\nHost: " + Host() + "\r\nX-Pad: " + std::string(480, 'a');
  std::vector<std::unique_ptr<RawClient>> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<RawClient>(server_.port()));
    ASSERT_TRUE(tricklers.back()->connected());
  }
  const auto start = std::chrono::steady_clock::now();
  std::atomic<bool> done{false};
  std::thread feeder([&] {
    for (size_t i = 0; i < head.size() && !done; ++i) {
      for (auto& t : tricklers)
        t->Send(head.substr(i, 1));
      std::this_thread::sleep_for(200ms);
    }
  });
  std::this_thread::sleep_for(1s);
  auto page = Client().Get("/");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 200);
  auto echo = Call("Echo", "[1, 2]", Session());
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->status, 200);

  const auto [answer, closed] = tricklers[0]->Read(40s);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_TRUE(closed) << "still open after 40 s";
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 408 ")) << answer;
  EXPECT_GT(took, 5s);
  EXPECT_LT(took, 30s);
  for (auto& t : tricklers)
    EXPECT_TRUE(t->Read(10s).second) << "a trickler outlived the first";
  done = true;
  feeder.join();
}

// A page that closes its event stream frees the stream's thread at once,
// not at the stream's next keep-alive comment (15 s).
TEST_F(ServerTest, ClosedEventStreamEndsAtOnce) {
  RawClient c(server_.port());
  ASSERT_TRUE(c.Send("GET /api/events HTTP/1.1\r\nHost: " + Host() + "\r\nCookie: " + cookie_ +
                     "\r\n\r\n"));
  const auto [opened, closed_early] = c.Read(10s, "retry: 1000\n\n");
  ASSERT_NE(opened.find("retry: 1000"), std::string::npos) << opened;
  c.EndSending();  // the page is gone: its end of the connection closes
  const auto [rest, closed] = c.Read(10s);
  EXPECT_TRUE(closed) << "the stream went on: " << rest;
  server_.Publish("importMedias", json::array({1, 1}));  // to no stream
}

// What the connections hold, as the server counts them: a trickling
// client waits without a thread, an open event stream has one, and a
// closed one gives it back at once.
TEST_F(ServerTest, CountsWaitingAndServedConnections) {
  const auto settles = [&](size_t waiting, size_t serving) {
    for (int i = 0; i < 500; ++i) {
      const ConnectionCounts n = server_.Connections();
      if (n.waiting == waiting && n.serving == serving) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  RawClient trickler(server_.port());
  ASSERT_TRUE(trickler.Send("GET / HT"));
  EXPECT_TRUE(settles(1, 0));

  std::promise<void> open;
  std::atomic<bool> leave{false};
  auto stream = std::async(std::launch::async, [&] {
    httplib::Client c("127.0.0.1", server_.port());
    bool opened = false;
    c.Get("/api/events", Session(), [&](const char*, size_t) {
      if (!opened) open.set_value(), opened = true;
      while (!leave)
        std::this_thread::sleep_for(10ms);
      return false;  // closes the connection
    });
  });
  open.get_future().wait();
  EXPECT_TRUE(settles(1, 1));
  leave = true;
  stream.get();
  EXPECT_TRUE(settles(1, 0)) << "the closed stream still holds its thread";
}

}  // namespace
}  // namespace quillet
