// The client of the location web service: completes short addresses
// against the configured host and port, signs requests that carry an
// access key, reads JSON answers and turns the service's result codes into
// errors. Get may be called from many threads; each call has its own
// connection and shares only the read-only options.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/config.h"
#include "base/status.h"

namespace quillet {

/// The client's settings, read once from the configuration.
struct HtpOptions {
  std::string ip;  // host of addresses that name none
  unsigned port = 3080;
  std::chrono::nanoseconds timeout = std::chrono::seconds(15);
  std::string sign_key;  // 32 bytes: the AES-256 key, its first 16 bytes the IV
  std::string app_key;   // the installation's access key; "" sends requests unsigned
};

/// The signing key the location service expects unless `htp.signKey` says
/// otherwise.
inline constexpr std::string_view kDefaultSignKey = "quillet.location.signing.key.v01";

/// `htp.ip` (default: the machine's first IPv4 address that is not a
/// loopback address), `htp.port` (3080, also for 0), `htp.timeout` (15 s,
/// also for 0), `htp.signKey` (kDefaultSignKey unless 32 bytes are given)
/// and `htp.appKey` (none by default).
HtpOptions HtpOptionsFrom(const Config& conf);
/// The first IPv4 address of the network interfaces, in the system's
/// order, that is not a loopback address; "" when there is none.
std::string FirstIPv4();

/// Orders header names without regard to case.
struct CaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};
using HtpHeaders = std::map<std::string, std::string, CaseLess>;

/// What the service answered.
struct HtpAnswer {
  int status = 0;
  std::string reason;  // "Not Found"
  HtpHeaders headers;
  std::string body;
};

/// Reads a successful answer's JSON into the caller's shape.
using HtpDecoder = std::function<Status(const nlohmann::json&)>;

class HtpClient {
 public:
  explicit HtpClient(HtpOptions options) : options_(std::move(options)) {}

  /// The full address for `address`: "http..." as it is; ":8080/x" on the
  /// configured host; "/x" and "x" on the configured host and port.
  std::string Complete(std::string_view address) const;

  /// Sends a GET of the completed `address` with `headers` (an `appKey`
  /// among them gets the request signed). A 2xx answer other than 204 is
  /// decoded with `decode` when given, and every answer is checked: status
  /// 200 with a result code of 0 or 200 is success. `answer`, when given,
  /// receives what came back even when the check fails.
  Status Get(std::string_view address, const HtpHeaders& headers,
             const HtpDecoder& decode = nullptr, HtpAnswer* answer = nullptr) const;

  const HtpOptions& options() const { return options_; }

 private:
  HtpOptions options_;
};

/// `key` padded to whole 16-byte blocks (n bytes of value n), enciphered
/// with AES-256-CBC under `sign_key` (IV: its first 16 bytes), in Base64.
std::string EncipherKey(std::string_view key, std::string_view sign_key);
/// The `appSig` of a request: MD5 of path + sorted query + EncipherKey.
std::string RequestSignature(std::string_view path, std::string_view query,
                             std::string_view app_key, std::string_view sign_key);
/// 32 lower-case hexadecimal digits.
std::string Md5Hex(std::string_view data);
/// The member of object `j` whose name equals `name` without regard to
/// case, preferring an exact match; nullptr when there is none.
const nlohmann::json* FindMember(const nlohmann::json& j, std::string_view name);
/// The error of an answer (empty text for success), as the service's
/// result codes define it.
Status CheckAnswer(int status, std::string_view reason, std::string_view body);

}  // namespace quillet
