/*
 * Implements the location-service client declared in htp.h. HtpOptionsFrom fills the settings,
 * Complete turns short addresses into full URLs, and Get sends each request over a connection of
 * its own. When the caller's headers include an app key, Get replaces any Appsig header with
 * RequestSignature over the decoded path, which chains EncipherKey (AES-256-CBC, then Base64) into
 * Md5Hex. A watcher thread holds the whole exchange to one deadline. The answer is copied out
 * first, then a 2xx JSON body goes to the decoder, and CheckAnswer maps the status and the body's
 * result code to a Status.
 */
#include "net/htp.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/md5.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "base/log.h"
#include "base/net.h"
#include "base/text.h"

namespace quillet {

namespace {

// Strips the six C whitespace characters from both ends; an all-blank input becomes empty.
std::string_view Trim(std::string_view s) {
  const auto blank = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!s.empty() && blank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && blank(s.back()))
    s.remove_suffix(1);
  return s;
}

// "appKey" -> "Appkey", "content-type" -> "Content-Type".
std::string CanonicalHeader(std::string_view name) {
  std::string out = ToLower(name);
  bool upper = true;
  for (char& c : out) {
    if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    // The flag is set only right after a '-', so the first letter and each letter after a dash are
    // capitalized; digits and other bytes pass unchanged.
    upper = c == '-';
  }
  return out;
}

// Decodes %XX escapes with either case of hex digit; a '%' not followed by two hex digits is kept
// as a literal byte, and '+' is not turned into a space.
std::string PercentDecode(std::string_view s) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      out += static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Splits an absolute address the way Get needs it: the origin for httplib::Client, the target to
// send, and the decoded path to sign.
struct Url {
  std::string origin;  // scheme://host[:port]
  std::string target;  // path with query, as written
  std::string path;    // decoded, without query or fragment
};

Result<Url> ParseUrl(std::string_view address) {
  const size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos)
    return Result<Url>::Error("invalid address " + std::string(address));
  const size_t path_start = address.find_first_of("/?#", scheme_end + 3);
  Url url;
  url.origin = std::string(address.substr(0, path_start));
  std::string_view target = path_start == std::string_view::npos ? "/" : address.substr(path_start);
  if (const size_t hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  url.target = target.empty() || target[0] != '/' ? "/" + std::string(target) : std::string(target);
  url.path = PercentDecode(std::string_view(url.target).substr(0, url.target.find('?')));
  return url;
}

// Integers pass through, floats are truncated, and digit-only strings are parsed. The 18-digit
// limit keeps std::stoll from overflowing. Signed or non-numeric strings, other types and a
// missing member all count as 0, which CheckAnswer treats as success.
int64_t CodeOf(const nlohmann::json* j) {
  if (j == nullptr) return 0;
  if (j->is_number_integer()) return j->get<int64_t>();
  if (j->is_number_float()) return static_cast<int64_t>(j->get<double>());
  if (j->is_string()) {
    const std::string s = j->get<std::string>();
    if (s.empty() || s.size() > 18 ||
        !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return 0;
    return std::stoll(s);
  }
  return 0;
}

// Non-string values come back as their JSON text, so a numeric message such as 5 reads "5".
std::string TextOf(const nlohmann::json* j) {
  if (j == nullptr || j->is_null()) return "";
  return j->is_string() ? j->get<std::string>() : j->dump();
}

// The order of `names` is the priority: the first name with a member wins, even if a later name
// also matches.
const nlohmann::json* FirstMember(const nlohmann::json& j,
                                  std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (const nlohmann::json* m = FindMember(j, n)) return m;
  }
  return nullptr;
}

}  // namespace

// Compares lower-cased copies; is_transparent lets HtpHeaders be searched by string_view without
// building a std::string.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  return ToLower(a) < ToLower(b);
}

std::string FirstIPv4() {
  return FirstLanIPv4();
}

HtpOptions HtpOptionsFrom(const Config& conf) {
  HtpOptions o;
  o.ip = conf.String("htp.ip");
  if (o.ip.empty()) o.ip = FirstIPv4();
  const uint64_t port = conf.Uint("htp.port");
  // Values outside 1..65535 fall back to 3080, so 70000 gives 3080.
  o.port = port == 0 || port > 65535 ? 3080 : static_cast<unsigned>(port);
  const auto timeout = conf.Duration("htp.timeout");
  o.timeout = timeout.count() <= 0 ? std::chrono::seconds(15) : timeout;
  const std::string key = conf.String("htp.signKey");
  o.sign_key = key.size() == 32 ? key : std::string(kDefaultSignKey);
  o.app_key = conf.String("htp.appKey");
  return o;
}

std::string HtpClient::Complete(std::string_view address) const {
  if (address.size() > 3 && address.starts_with("http")) return std::string(address);
  if (address.starts_with(":")) return "http://" + options_.ip + std::string(address);
  const std::string host = "http://" + options_.ip + ":" + std::to_string(options_.port);
  if (address.starts_with("/")) return host + std::string(address);
  return host + "/" + std::string(address);
}

std::string Md5Hex(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), digest, &n, EVP_md5(), nullptr);
  return HexText({digest, n});
}

std::string EncipherKey(std::string_view key, std::string_view sign_key) {
  std::string plain(key);
  // The padding is always 1 to 16 bytes. A 16-byte key gains a whole extra block of sixteen 16s,
  // making 32 bytes.
  const size_t pad = 16 - plain.size() % 16;
  plain.append(pad, static_cast<char>(pad));

  // Cipher padding is turned off below, so the final step adds nothing and n1 + n2 equals
  // plain.size(); the extra 16 bytes are only headroom. Any failure, including a sign key that is
  // not 32 bytes, returns "".
  std::string cipher(plain.size() + 16, '\0');
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                      EVP_CIPHER_CTX_free);
  const auto* k = reinterpret_cast<const unsigned char*>(sign_key.data());
  int n1 = 0, n2 = 0;
  if (sign_key.size() != 32 || !ctx ||
      EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, k, k) != 1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()), &n1,
                        reinterpret_cast<const unsigned char*>(plain.data()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(cipher.data()) + n1, &n2) !=
          1) {
    return "";
  }
  cipher.resize(static_cast<size_t>(n1 + n2));

  // Base64 length plus one for the NUL that EVP_EncodeBlock writes. For 32 cipher bytes that is 44
  // + 1, trimmed back to 44.
  std::string b64(4 * ((cipher.size() + 2) / 3) + 1, '\0');
  const int len = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()),
                                  reinterpret_cast<const unsigned char*>(cipher.data()),
                                  static_cast<int>(cipher.size()));
  b64.resize(static_cast<size_t>(len));
  return b64;
}

std::string RequestSignature(std::string_view path, std::string_view query,
                             std::string_view app_key, std::string_view sign_key) {
  // The parts are joined with no separators, so callers must pass the query already in its final
  // form.
  return Md5Hex(std::string(path) + std::string(query) + EncipherKey(app_key, sign_key));
}

const nlohmann::json* FindMember(const nlohmann::json& j, std::string_view name) {
  if (!j.is_object()) return nullptr;
  // The exact lookup is tried first. Only then does a linear scan lower-case each key. The
  // returned pointer points into `j` and lives only as long as `j`.
  if (auto it = j.find(std::string(name)); it != j.end()) return &*it;
  const std::string lower = ToLower(name);
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (ToLower(it.key()) == lower) return &*it;
  }
  return nullptr;
}

Status CheckAnswer(int status, std::string_view reason, std::string_view body) {
  const std::string_view text = Trim(body);
  if (status == 200) {
    // Parsing never throws. Invalid JSON and non-objects become an empty object, so a 200 with a
    // plain-text body counts as success.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_object()) j = nlohmann::json::object();
    const int64_t code = CodeOf(FirstMember(j, {"code", "error_code", "status"}));
    if (code == 0 || code == 200) return Status();
    return Status::Error("apiError: " + TextOf(FirstMember(j, {"msg", "desp", "message"})) + "->" +
                         std::to_string(code));
  }
  // A non-200 answer reports its trimmed body when it has one, else the code and reason, such as
  // "404 Not Found".
  if (!text.empty()) return Status::Error(std::string(text));
  return Status::Error(std::to_string(status) + (reason.empty() ? "" : " " + std::string(reason)));
}

Status HtpClient::Get(std::string_view address, const HtpHeaders& headers, const HtpDecoder& decode,
                      HtpAnswer* answer) const {
  const std::string full = Complete(address);
  std::string result;  // the body as logged
  const auto log = [&] { LogDebug("GET", {{"url", full}, {"result", result}}); };

  Result<Url> url = ParseUrl(full);
  if (!url.ok()) {
    log();
    return url.status();
  }

  httplib::Headers sent;
  std::string app_key;
  for (const auto& [name, value] : headers) {
    // Matched without regard to case. Header names are canonicalized, so a caller's "appSig" lands
    // on "Appsig" and is erased before the computed signature is added.
    if (ToLower(name) == "appkey") app_key = value;
    sent.emplace(CanonicalHeader(name), value);
  }
  if (!app_key.empty()) {
    sent.erase("Appsig");
    sent.emplace("Appsig", RequestSignature(url->path, "", app_key, options_.sign_key));
  }

  const auto seconds = std::chrono::duration_cast<std::chrono::microseconds>(options_.timeout);
  const auto deadline = std::chrono::steady_clock::now() + options_.timeout;
  httplib::Client client(url->origin);
  // The timeout is split into whole seconds and leftover microseconds. For example 1.5 s gives (1,
  // 500000).
  client.set_connection_timeout(seconds.count() / 1'000'000, seconds.count() % 1'000'000);
  client.set_read_timeout(seconds.count() / 1'000'000, seconds.count() % 1'000'000);
  client.set_write_timeout(seconds.count() / 1'000'000, seconds.count() % 1'000'000);
  // Without keep-alive each call uses a connection of its own. URL encoding is off, so the target
  // goes out exactly as written.
  client.set_keep_alive(false);
  client.set_url_encode(false);
#ifdef CPPHTTPLIB_OPENSSL_SUPPORT
  client.enable_server_certificate_verification(true);
#endif

  // The time limit is one deadline for the whole request. The socket's own
  // limits bound each wait alone, so a slow connect, then headers sent a
  // little at a time, would take a multiple of it: a watcher shuts the
  // socket down at the deadline, which httplib allows from another thread.
  std::mutex mu;
  std::condition_variable finished;
  bool over = false;
  // wait_until returns false only when the deadline passes before `over` is set. stop() then
  // aborts the blocked socket call.
  std::thread watcher([&] {
    std::unique_lock lock(mu);
    if (!finished.wait_until(lock, deadline, [&] { return over; })) client.stop();
  });
  std::string body;
  httplib::Result res = client.Get(
      url->target, sent,
      [&](const char* data, size_t n) {
        body.append(data, n);
        // Returning false after the deadline stops the transfer even between socket waits.
        return std::chrono::steady_clock::now() < deadline;
      },
      [&](uint64_t, uint64_t) { return std::chrono::steady_clock::now() < deadline; });
  {
    // `over` is set under the lock so the watcher cannot miss it. The join must happen before
    // returning, because the thread refers to local variables.
    std::lock_guard lock(mu);
    over = true;
  }
  finished.notify_one();
  watcher.join();
  if (!res) {
    log();
    // When the failure comes after the deadline, it is reported as a timeout, whatever error
    // httplib gave.
    const bool late = std::chrono::steady_clock::now() >= deadline;
    return Status::Error("GET " + full + ": " +
                         (late ? std::string("timeout") : httplib::to_string(res.error())));
  }

  result = std::string(Trim(body));
  // The answer is filled before decoding and checking, so the caller sees it even when the call
  // fails. Its body is untrimmed; only the logged copy is trimmed.
  if (answer != nullptr) {
    answer->status = res->status;
    answer->reason = res->reason;
    answer->headers.clear();
    for (const auto& [k, v] : res->headers)
      answer->headers.emplace(k, v);
    answer->body = body;
  }
  Status status;
  if (decode && res->status >= 200 && res->status < 300 && res->status != 204) {
    nlohmann::json j = nlohmann::json::parse(body, nullptr, false);
    status = j.is_discarded() ? Status::Error("invalid JSON answer from " + full) : decode(j);
  }
  // A decode or JSON error takes precedence, and CheckAnswer runs only when decoding succeeded or
  // was skipped.
  if (status.ok()) status = CheckAnswer(res->status, res->reason, body);
  log();
  return status;
}

}  // namespace quillet
