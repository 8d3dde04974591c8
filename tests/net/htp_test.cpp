/*
 * Tests the signing, address and answer handling of the HTTP client, using the openssl command
 * line to compute the expected values independently. ServiceTest starts an httplib server on a
 * free loopback port in SetUp and stops and joins it in TearDown. Each test then builds a client
 * aimed at that port. That server accepts a request only when its Appsig header equals the MD5 of
 * the path followed by "install-1" enciphered with kKey, so another access key yields its 401
 * answer.
 */
#include "net/htp.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "base/fd.h"
#include "base/log.h"
#include "base/net.h"
#include "support/test_util.h"

namespace quillet {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Serves both as the whole AES-256 key and, through its first 16 bytes, as the IV, in the client
// and in the openssl runs alike.
const std::string kKey(kDefaultSignKey);

// Turns each byte into two lowercase digits, high nibble first, for openssl's -K and -iv, which
// take hex; for example, byte 0xA7 gives "a7".
std::string Hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes)
    out += {kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// E as the openssl command line computes it: AES-256-CBC with PKCS#7
// padding, the key's first 16 bytes as IV, Base64 on one line.
std::string OpensslEncipher(std::string_view plain) {
  // openssl reads its input from a file, so the text goes through a temporary folder; -A keeps the
  // Base64 on one line so it compares directly with EncipherKey's result.
  TempDir dir;
  WriteFile(dir / "plain", plain);
  auto r = testing::RunTool({"openssl", "enc", "-aes-256-cbc", "-K", Hex(kKey), "-iv",
                             Hex(kKey.substr(0, 16)), "-base64", "-A", "-in", dir / "plain"});
  EXPECT_EQ(r.status, 0) << r.output;
  return r.output;
}

std::string OpensslMd5(std::string_view data) {
  TempDir dir;
  WriteFile(dir / "data", data);
  auto r = testing::RunTool({"openssl", "dgst", "-md5", "-r", dir / "data"});
  EXPECT_EQ(r.status, 0) << r.output;
  // With -r openssl prints the digest followed by the file name, so the first 32 characters are
  // the hex MD5.
  return r.output.substr(0, 32);
}

TEST(Signing, MatchesTheOpensslCommandLine) {
  // The keys are 1, 16, 21 and 0 bytes long; a 16-byte key fills a block exactly, so PKCS#7 adds a
  // whole block of padding.
  for (std::string_view key : {"k", "0123456789abcdef", "a key of twenty-one b", ""}) {
    EXPECT_EQ(EncipherKey(key, kKey), OpensslEncipher(key)) << key;
  }
  // 32 bytes of cipher text make 11 Base64 groups of 4, so 44 characters; the one-block case, 16
  // bytes, makes 24.
  EXPECT_EQ(EncipherKey("0123456789abcdef", kKey).size(), 44u);  // two blocks
  EXPECT_EQ(EncipherKey("k", kKey).size(), 24u);                 // one block
  const std::string e = EncipherKey("install-1", kKey);
  EXPECT_EQ(RequestSignature("/api/locations/1.5,2.5/en", "", "install-1", kKey),
            OpensslMd5("/api/locations/1.5,2.5/en" + e));
}

TEST(HtpClient, CompletesAddresses) {
  HtpClient client(
      {.ip = "10.0.0.5", .port = 3080, .timeout = 15s, .sign_key = kKey, .app_key = ""});
  const struct {
    std::string_view in, out;
  } cases[] = {
      {"/x", "http://10.0.0.5:3080/x"},
      {"x", "http://10.0.0.5:3080/x"},
      {"", "http://10.0.0.5:3080/"},
      {":8080/x", "http://10.0.0.5:8080/x"},
      {"https://maps.example/x", "https://maps.example/x"},
      {"http://h/x", "http://h/x"},
      {"htt", "http://10.0.0.5:3080/htt"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(client.Complete(c.in), c.out) << c.in;
}

TEST(HtpOptions, DefaultsAlsoForZero) {
  // A port or timeout of zero falls back to the same defaults as a missing one, 3080 and 15s.
  auto conf = Config::Parse("htp: {port: 0, timeout: 0}");
  ASSERT_TRUE(conf.ok());
  const HtpOptions o = HtpOptionsFrom(*conf);
  EXPECT_EQ(o.port, 3080u);
  EXPECT_EQ(o.timeout, 15s);
  EXPECT_EQ(o.ip, FirstIPv4());
  EXPECT_EQ(o.sign_key, kKey);
  auto set = Config::Parse(
      "htp: {ip: 192.0.2.1, port: 8080, timeout: 2s, signKey: " + std::string(32, 'z') + "}");
  ASSERT_TRUE(set.ok());
  const HtpOptions s = HtpOptionsFrom(*set);
  EXPECT_EQ(s.ip, "192.0.2.1");
  EXPECT_EQ(s.port, 8080u);
  EXPECT_EQ(s.timeout, 2s);
  EXPECT_EQ(s.sign_key, std::string(32, 'z'));
}

// Under status 200, bodies that are empty, not JSON, or carry code 0, "200" or a non-numeric code
// pass. Keys match whatever their case, and error_code is preferred to status. Any other status
// reports the trimmed body, or the status and reason when the body is empty.
TEST(CheckAnswer, ResultCodesAndStatuses) {
  const struct {
    int status;
    std::string_view reason, body, error;
  } cases[] = {
      {200, "OK", R"({"code": 0})", ""},
      {200, "OK", R"({"code": "200"})", ""},
      {200, "OK", "", ""},
      {200, "OK", "not json", ""},
      {200, "OK", R"({"error_code": 5, "desp": "bad"})", "apiError: bad->5"},
      {200, "OK", R"({"status": 3, "message": "m", "error_code": 4})", "apiError: m->4"},
      {200, "OK", R"({"status": 3})", "apiError: ->3"},
      {200, "OK", R"({"Code": 7, "MSG": "upper"})", "apiError: upper->7"},
      {200, "OK", R"({"code": "x7"})", ""},
      {500, "Internal Server Error", "", "500 Internal Server Error"},
      {500, "Internal Server Error", "  boom \n", "boom"},
      {204, "No Content", "", "204 No Content"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CheckAnswer(c.status, c.reason, c.body).message(), c.error) << c.body;
  }
}

// A location service on loopback that checks signatures as the real one does.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string e = OpensslEncipher("install-1");
    // The encipherment is computed once per test rather than per request. The rejection still
    // answers with HTTP 200, so the client reports it as an apiError built from code and msg.
    server_.Get(R"(/api/locations/([^/]+)/([^/]+))", [e](const httplib::Request& req,
                                                         httplib::Response& res) {
      if (req.get_header_value("Appsig") != OpensslMd5(req.path + e)) {
        res.set_content(R"({"code": 401, "msg": "bad signature"})", "application/json");
        return;
      }
      res.set_content(R"({"code": 200, "Data": {"country": "China", "CITY": "Shenzhen"}})",
                      "application/json");
    });
    // Reports through a nonzero code whether the Appsig header arrived, so a signed request turns
    // into an error the test can read.
    server_.Get("/headers", [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(req.has_header("Appsig") ? R"({"code": 1, "msg": "signed"})" : "{}",
                      "application/json");
    });
    server_.Get("/text", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("hello", "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content("no such place\n", "text/plain");
    });
    // Sleeps longer than the 1s timeout the timeout test uses; TearDown's join waits for it to
    // finish.
    server_.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
      std::this_thread::sleep_for(2500ms);
      res.set_content("{}", "application/json");
    });
    // bind_to_any_port chooses a free port. The loop below holds SetUp until the listener runs, so
    // the first request cannot race it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running())
      std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    // stop ends listen_after_bind so the join returns before the server is destroyed.
    server_.stop();
    thread_.join();
  }
  HtpClient Client(std::chrono::nanoseconds timeout = 5s) const {
    return HtpClient({.ip = "127.0.0.1",
                      .port = static_cast<unsigned>(port_),
                      .timeout = timeout,
                      .sign_key = kKey,
                      .app_key = ""});
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ServiceTest, SignedRequestIsAcceptedAndDecodedWithoutRegardToCase) {
  std::string country, city;
  // Looks for "data", "Country" and "city" while the server sends "Data", "country" and "CITY",
  // showing that FindMember ignores case.
  const HtpDecoder decode = [&](const nlohmann::json& j) {
    const nlohmann::json* data = FindMember(j, "data");
    if (data == nullptr) return Status::Error("no data");
    country = FindMember(*data, "Country")->get<std::string>();
    city = FindMember(*data, "city")->get<std::string>();
    return Status();
  };
  const Status s =
      Client().Get("/api/locations/22.543097,113.934521/zh-CN", {{"appKey", "install-1"}}, decode);
  EXPECT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(country, "China");
  EXPECT_EQ(city, "Shenzhen");

  // A key the service does not know signs differently.
  EXPECT_EQ(Client().Get("/api/locations/1.5,2.5/en", {{"APPKEY", "install-2"}}).message(),
            "apiError: bad signature->401");
}

TEST_F(ServiceTest, NoSignatureWithoutAnAccessKey) {
  // No appKey, or an empty one, sends no Appsig, and "{}" passes. Key "k" is signed, and the
  // server answers code 1.
  EXPECT_TRUE(Client().Get("/headers", {}).ok());
  EXPECT_TRUE(Client().Get("/headers", {{"appKey", ""}}).ok());
  EXPECT_EQ(Client().Get("/headers", {{"appKey", "k"}}).message(), "apiError: signed->1");
}

TEST_F(ServiceTest, AnswersThatAreErrors) {
  HtpAnswer answer;
  // The 404 body loses its trailing newline in the message, and the answer's status is filled in
  // even though the call fails.
  EXPECT_EQ(Client().Get("/missing", {}, nullptr, &answer).message(), "no such place");
  EXPECT_EQ(answer.status, 404);
  // A body that is not JSON fails only when it is to be decoded.
  EXPECT_TRUE(Client().Get("/text", {}).ok());
  EXPECT_FALSE(Client().Get("/text", {}, [](const nlohmann::json&) { return Status(); }).ok());
  // The port comes with the address.
  EXPECT_TRUE(Client().Get(":" + std::to_string(port_) + "/text", {}).ok());
}

TEST_F(ServiceTest, GivesUpAtTheTimeLimit) {
  const auto start = std::chrono::steady_clock::now();
  const Status s = Client(1s).Get("/slow", {});
  EXPECT_FALSE(s.ok());
  // The 2.4s limit lies below the handler's 2.5s sleep, so passing proves the client did not wait
  // for it.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2400ms) << "did not wait for the answer";
}

// A peer that sends its answer's head a few bytes at a time, each well
// within the socket's wait: only a deadline for the whole request ends it.
TEST(HtpClient, GivesUpAtTheTimeLimitWhateverTheWaitsBetweenBytes) {
  // ListenOnLoopback writes the chosen port into `port`. The peer sends 4 bytes every 300ms, so
  // the head would keep arriving for several seconds, and `done` stops it once the client has
  // given up.
  int port = 0;
  Result<OwnedSocket> listener = ListenOnLoopback(port);
  ASSERT_TRUE(listener.ok()) << listener.message();
  std::atomic<bool> done{false};
  std::thread peer([&] {
    const OwnedSocket c = AcceptConnection(listener->get());
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
    for (size_t i = 0; c.valid() && i < head.size() && !done; i += 4) {
      const SocketIo io = SendNow(c.get(), head.data() + i, std::min<size_t>(4, head.size() - i));
      // A failed send, such as after the client closes, ends the peer early.
      if (io.kind == SocketIo::kFailed) break;
      std::this_thread::sleep_for(300ms);
    }
  });
  const auto start = std::chrono::steady_clock::now();
  const Status s = HtpClient({.ip = "127.0.0.1",
                              .port = static_cast<unsigned>(port),
                              .timeout = 1s,
                              .sign_key = kKey,
                              .app_key = ""})
                       .Get("/trickle", {});
  const auto took = std::chrono::steady_clock::now() - start;
  done = true;
  peer.join();
  EXPECT_FALSE(s.ok());
  EXPECT_LT(took, 1600ms) << "the head kept coming: the limit was per wait";
}

TEST_F(ServiceTest, LogsTheAddressAndAnswerButNoSecret) {
  TempDir dir;
  Result<Fd> fd = Fd::OpenAppend(dir / "log");
  ASSERT_TRUE(fd.ok()) << fd.message();
  std::vector<std::unique_ptr<LogSink>> sinks;
  sinks.push_back(std::make_unique<StreamSink>(LogLevel::kDebug, fd->get()));
  // Debug records go to a file only for the one request. The sink-less logger installed afterwards
  // and Reset release the file before it is read.
  InstallLogger(std::make_unique<Logger>(std::move(sinks)));
  ASSERT_TRUE(Client().Get("/api/locations/1,2/en", {{"appKey", "install-1"}}).ok());
  InstallLogger(std::make_unique<Logger>(std::vector<std::unique_ptr<LogSink>>{}));
  fd->Reset();
  const std::string log = ReadFile(dir / "log");
  EXPECT_NE(log.find("msg=GET url=http://127.0.0.1:" + std::to_string(port_) +
                     "/api/locations/1,2/en result=\"{\\\"code\\\": 200"),
            std::string::npos)
      << log;
  // Neither the access key nor the signature made from it may appear anywhere in the log.
  EXPECT_EQ(log.find("install-1"), std::string::npos) << log;
  EXPECT_EQ(log.find(RequestSignature("/api/locations/1,2/en", "", "install-1", kKey)),
            std::string::npos);
}

}  // namespace
}  // namespace quillet
