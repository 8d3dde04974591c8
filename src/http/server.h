// The loopback HTTP server the pages talk to: the embedded pages at the
// root, one POST /api/<Method> per bound method, one server-sent-events
// stream /api/events for progress, and every other request handed to the
// media handler, whose answers it sends (media_response.h). It listens on
// 127.0.0.1 only and admits a request only with the session's cookie and
// its own Host. A request must come whole within 10 s and take at most
// 1 MB of body (connections.h). Bind and SetMediaHandler before Start;
// Publish and Connections from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/media_answer.h"
#include "base/status.h"

namespace httplib {
class ContentReader;
struct Request;
struct Response;
}  // namespace httplib

namespace quillet {

class ConnectionServer;

/// One file of the embedded pages.
struct PageFile {
  std::string_view content;
  std::string_view type;  // Content-Type
};
/// The embedded pages by path ("/index.html", "/assets/x.js").
using PageFiles = std::map<std::string, PageFile, std::less<>>;

/// A bound method: takes the JSON array of its arguments (already checked
/// for their number) and gives its JSON result, nothing for no value, or
/// an error whose text the page receives unchanged: with 400 for an
/// InvalidArgument (arguments it cannot take, as a wrong number of them),
/// else with 500.
using BoundMethod = std::function<Result<std::optional<nlohmann::json>>(const nlohmann::json&)>;

/// Connections that wait for their next request's head, and those whose
/// request is being served, each on a thread of its own.
struct ConnectionCounts {
  size_t waiting = 0;
  size_t serving = 0;
};

/// 64 hexadecimal digits from the system's random source.
std::string NewSessionToken();

class WebServer {
 public:
  static constexpr std::string_view kCookie = "quillet_session";

  /// `token` is the session's secret; `pages` must outlive the server.
  WebServer(std::string token, const PageFiles* pages);
  ~WebServer();
  WebServer(const WebServer&) = delete;
  WebServer& operator=(const WebServer&) = delete;

  void Bind(std::string name, int arity, BoundMethod method);
  /// Answers the requests that name no page and no /api path; without
  /// one, or for NotMedia, they answer 501.
  void SetMediaHandler(MediaHandler handler);

  /// Listens on 127.0.0.1:`port` (0: any free port) and serves on a
  /// thread of its own.
  Status Start(int port = 0);
  /// Stops serving and ends the event streams.
  void Stop();
  int port() const { return port_; }
  /// The address that opens the pages and sets the session cookie.
  std::string EntryUrl() const;

  /// What the connections are doing now.
  ConnectionCounts Connections() const;

  /// Sends `event: <name>` with `data: <json>` on every open event stream.
  void Publish(std::string_view name, const nlohmann::json& data);

 private:
  struct Stream;

  bool Admit(const httplib::Request& req, httplib::Response& res) const;
  bool HasSession(const httplib::Request& req) const;
  void ServeApi(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader& read);
  void ServeEvents(httplib::Response& res);
  void ServePage(const httplib::Request& req, httplib::Response& res);

  const std::string token_;
  const PageFiles* pages_;
  std::map<std::string, std::pair<int, BoundMethod>, std::less<>> methods_;  // fixed after Start
  MediaHandler media_;
  std::unique_ptr<ConnectionServer> server_;
  std::thread thread_;
  int port_ = 0;

  std::mutex streams_mu_;
  std::vector<std::weak_ptr<Stream>> streams_;  // guarded by streams_mu_
  std::atomic<bool> stopping_{false};
};

}  // namespace quillet
