#include "http/server.h"

#include <httplib.h>

#include <charconv>
#include <cstdint>
#include <deque>
#include <mutex>

#include "base/log.h"
#include "base/net.h"
#include "base/system.h"
#include "base/text.h"
#include "http/connections.h"
#include "http/media_response.h"

namespace quillet {

namespace {

using namespace std::chrono_literals;

constexpr size_t kStreamBacklog = 100'000;  // a stalled page loses the oldest events
constexpr auto kStreamKeepAlive = 15s;      // an event stream's comment when nothing happens
// No bound method takes more than a few kilobytes of arguments, nested a
// few levels deep.
constexpr size_t kMaxBody = 1 << 20;
constexpr int kMaxDepth = 64;

bool SameText(std::string_view a, std::string_view b) {
  // Compares every byte whatever the first difference, for secrets.
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string CookieValue(const httplib::Request& req, std::string_view name) {
  for (auto [it, end] = req.headers.equal_range("Cookie"); it != end; ++it) {
    for (const std::string& part : Split(it->second, ";")) {
      std::string_view p = part;
      while (!p.empty() && p.front() == ' ')
        p.remove_prefix(1);
      if (p.size() > name.size() && p.starts_with(name) && p[name.size()] == '=') {
        return std::string(p.substr(name.size() + 1));
      }
    }
  }
  return "";
}

void Refuse(httplib::Response& res, int status, std::string_view text) {
  res.status = status;
  res.set_content(std::string(text), "text/plain; charset=utf-8");
}

// `text` as JSON, or nothing when it is not JSON or nests deeper than
// kMaxDepth. The parser and the destructor of a value take any depth in
// steps of their own, but copying a value, comparing or writing it out
// recurses once a level: a deep enough value from outside would overflow a
// thread's stack wherever one of them meets it.
std::optional<nlohmann::json> ParseJson(std::string_view text) {
  bool too_deep = false;
  nlohmann::json value = nlohmann::json::parse(
      text,
      [&too_deep](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        // `depth` counts the arrays and objects around the one starting.
        if ((event == nlohmann::json::parse_event_t::array_start ||
             event == nlohmann::json::parse_event_t::object_start) &&
            depth >= kMaxDepth) {
          too_deep = true;
        }
        return !too_deep;
      },
      false);
  if (too_deep || value.is_discarded()) return std::nullopt;
  return value;
}

// The Content-Length of `req`: 0 without one, the most for one that is
// not a number.
uint64_t ContentLength(const httplib::Request& req) {
  if (!req.has_header("Content-Length")) return 0;
  const std::string v = req.get_header_value("Content-Length");
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  return ec == std::errc() ? n : UINT64_MAX;
}

}  // namespace

std::string NewSessionToken() {
  unsigned char bytes[32];
  if (!RandomBytes(bytes)) Fatal("no random source for the session token");
  return HexText(bytes);
}

WebServer::WebServer(std::string token, const PageFiles* pages)
    : token_(std::move(token)),
      pages_(pages),
      // The connections' own bound on a body also holds what httplib reads
      // for the handlers that do not read their body themselves; a body of
      // chunks has their framing beside its bytes.
      server_(std::make_unique<ConnectionServer>(
          ConnectionLimits{.body_bytes = kMaxBody + (64 << 10)})) {}

WebServer::~WebServer() {
  Stop();
}

void WebServer::Bind(std::string name, int arity, BoundMethod method) {
  methods_[std::move(name)] = {arity, std::move(method)};
}

void WebServer::SetMediaHandler(MediaHandler handler) {
  media_ = std::move(handler);
}

std::string WebServer::EntryUrl() const {
  return "http://127.0.0.1:" + std::to_string(port_) + "/?token=" + token_;
}

bool WebServer::HasSession(const httplib::Request& req) const {
  return SameText(CookieValue(req, kCookie), token_);
}

// Every request must name this server as its host, once (a page of
// another site that resolves its own name to 127.0.0.1 does not), and a
// POST must come from our own pages when it says where it comes from: an
// empty or "null" origin (a sandboxed frame, a redirect) is no page of
// ours. A second Host or Origin line is refused, not read past, as another
// reader of the request could take the other line.
bool WebServer::Admit(const httplib::Request& req, httplib::Response& res) const {
  const std::string port = ":" + std::to_string(port_);
  const std::string host = req.get_header_value("Host");
  if (req.get_header_value_count("Host") != 1 ||
      (host != "127.0.0.1" + port && host != "localhost" + port)) {
    Refuse(res, 403, "forbidden host");
    return false;
  }
  const size_t origins = req.get_header_value_count("Origin");
  const std::string origin = req.get_header_value("Origin");
  if (origins > 1 || (req.method == "POST" && origins == 1 && origin != "http://127.0.0.1" + port &&
                      origin != "http://localhost" + port)) {
    Refuse(res, 403, "forbidden origin");
    return false;
  }
  return true;
}

void WebServer::ServePage(const httplib::Request& req, httplib::Response& res) {
  if (req.has_param("token")) {
    if (!SameText(req.get_param_value("token"), token_)) {
      Refuse(res, 403, "forbidden");
      return;
    }
    res.set_header("Set-Cookie",
                   std::string(kCookie) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    res.set_redirect("/", 303);  // the token leaves the address bar
    return;
  }
  const std::string path = req.path == "/" ? "/index.html" : req.path;
  const auto it = pages_->find(path);
  if (it == pages_->end()) {
    res.status = 404;
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_content(std::string(it->second.content), std::string(it->second.type));
}

void WebServer::ServeApi(const httplib::Request& req, httplib::Response& res,
                         const httplib::ContentReader& read) {
  const std::string name = req.path.substr(std::string_view("/api/").size());
  const auto it = methods_.find(name);
  if (it == methods_.end()) {
    Refuse(res, 404, "no method " + name);
    return;
  }
  // A longer Content-Length is refused before the body is read; a body of
  // chunks is cut off here.
  std::string body;
  bool too_long = false;
  const bool read_all = read([&](const char* data, size_t size) {
    too_long = body.size() + size > kMaxBody;
    if (!too_long) body.append(data, size);
    return !too_long;
  });
  if (too_long) {
    Refuse(res, 413, "the arguments are too long");
    res.set_header("Connection", "close");  // the rest of the body is not read
    return;
  }
  if (!read_all) {
    Refuse(res, 400, "the arguments could not be read");
    return;
  }
  const std::optional<nlohmann::json> args = ParseJson(body);
  if (!args || !args->is_array()) {
    Refuse(res, 400,
           "arguments must be a JSON array, nested at most " + std::to_string(kMaxDepth) + " deep");
    return;
  }
  const auto [arity, method] = it->second;
  if (static_cast<int>(args->size()) != arity) {
    Refuse(res, 400,
           name + " takes " + std::to_string(arity) + " arguments, not " +
               std::to_string(args->size()));
    return;
  }
  Result<std::optional<nlohmann::json>> result = Status::Error("no result");
  try {
    result = method(*args);
  } catch (const std::exception& e) {
    result = Status::Error(e.what());
  }
  if (!result.ok()) {
    // Arguments the method cannot take are refused as a wrong number of
    // them is; any other error is the method's own.
    Refuse(res, result.status().IsInvalidArgument() ? 400 : 500, result.message());
    return;
  }
  res.status = 200;
  // Texts that are not UTF-8 (a record stored before texts were read as
  // UTF-8) show as U+FFFD instead of failing the whole answer.
  if (result->has_value()) {
    res.set_content((*result)->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                    "application/json");
  }
}

// One event stream per page. Its thread waits for the next message, the
// page leaving (it closes the connection) or the time for a keep-alive
// comment, whichever comes first: a page that leaves frees the thread at
// once.
struct WebServer::Stream {
  explicit Stream(Wakeup w) : wake(std::move(w)) {}
  const Wakeup wake;  // raised when the queue gets a message or the stream closes
  std::mutex mu;
  std::deque<std::string> queue;  // guarded by mu
  bool closed = false;            // guarded by mu
};

void WebServer::ServeEvents(httplib::Response& res) {
  auto wake = Wakeup::Open();
  if (!wake.ok()) {
    LogWarn("an event stream could not be opened", {{"reason", wake.message()}});
    Refuse(res, 503, "no event stream now");
    return;
  }
  auto stream = std::make_shared<Stream>(std::move(*wake));
  {
    std::lock_guard lock(streams_mu_);
    std::erase_if(streams_, [](const std::weak_ptr<Stream>& w) { return w.expired(); });
    streams_.push_back(stream);
    stream->closed = stopping_;  // Stop has closed the others already
  }
  res.set_header("Cache-Control", "no-cache");
  res.set_chunked_content_provider(
      "text/event-stream", [this, stream, first = true](size_t, httplib::DataSink& sink) mutable {
        std::string out;
        if (first) {
          out = "retry: 1000\n\n";  // opens the stream on the page at once
          first = false;
          return sink.write(out.data(), out.size());
        }
        const auto keep_alive = std::chrono::steady_clock::now() + kStreamKeepAlive;
        for (;;) {
          stream->wake.Clear();  // before looking, so no message is missed
          {
            std::lock_guard lock(stream->mu);
            if (stream->closed || stopping_) {
              sink.done();
              return true;
            }
            for (; !stream->queue.empty(); stream->queue.pop_front())
              out += stream->queue.front();
          }
          if (!out.empty()) break;
          const PeerWait w = WaitForClientEnd(stream->wake, keep_alive);
          if (w == PeerWait::kPeerEnded) return false;
          if (w == PeerWait::kTimedOut) {
            out = ": keep-alive\n\n";
            break;
          }
        }
        return sink.write(out.data(), out.size());
      });
}

void WebServer::Publish(std::string_view name, const nlohmann::json& data) {
  const std::string message =
      "event: " + std::string(name) +
      "\ndata: " + data.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n\n";
  std::lock_guard lock(streams_mu_);
  for (const auto& weak : streams_) {
    if (auto s = weak.lock()) {
      bool was_empty;
      {
        std::lock_guard slock(s->mu);
        was_empty = s->queue.empty();
        if (s->queue.size() >= kStreamBacklog) s->queue.pop_front();
        s->queue.push_back(message);
      }
      if (was_empty) s->wake.Signal();
    }
  }
}

Status WebServer::Start(int port) {
  server_->set_payload_max_length(kMaxBody);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // httplib compresses text answers (the pages' scripts, JSON) for a
    // client that accepts it, with brotli at its slowest quality: most of
    // a second for the pages' script, to save nothing on a loopback
    // connection. The request is httplib's own mutable object.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!Admit(req, res)) return httplib::Server::HandlerResponse::Handled;
    // Before the body is read: a body longer than any call takes is refused
    // at once, and a compressed one, whose size says nothing of what it
    // holds, is not taken.
    if (ContentLength(req) > kMaxBody) {
      Refuse(res, 413, "the request is too long");
      res.set_header("Connection", "close");  // the body is not read
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Content-Encoding") &&
        req.get_header_value("Content-Encoding") != "identity") {
      Refuse(res, 415, "compressed requests are not taken");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool page = req.path == "/" || pages_->contains(req.path);
    if (!page && !HasSession(req)) {
      Refuse(res, 403, "forbidden");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  const auto not_allowed = [](const httplib::Request&, httplib::Response& res) {
    Refuse(res, 405, "method not allowed");
  };
  const auto other = [this](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/" || pages_->contains(req.path)) {
      req.method == "GET" || req.method == "HEAD" ? ServePage(req, res) : Refuse(res, 405, "");
      return;
    }
    res.status = 501;  // stays for no media handler or no media path
    if (media_) SendMedia(media_(MediaRequestOf(req)), req, res);
  };
  server_->Get("/api/events",
               [this](const httplib::Request&, httplib::Response& res) { ServeEvents(res); });
  server_->Get("/api/.*", not_allowed);
  server_->Get(".*", other);
  // Calls read their body themselves, to bound it; httplib tries the
  // handlers that do before the others, in the order they are added.
  server_->Post("/api/events",
                [not_allowed](const httplib::Request& req, httplib::Response& res,
                              const httplib::ContentReader&) { not_allowed(req, res); });
  server_->Post("/api/.+",
                [this](const httplib::Request& req, httplib::Response& res,
                       const httplib::ContentReader& read) { ServeApi(req, res, read); });
  server_->Post(".*", other);
  server_->Put(".*", other);
  server_->Patch(".*", other);
  server_->Delete(".*", other);
  server_->Options(".*", other);

  // httplib 0.11 listens with a backlog of 5: a burst of connections (a
  // grid of thumbnails) overflows it, and connections in the overflow can
  // be lost. Listening again on the same socket raises the backlog.
  int listener = -1;
  server_->set_socket_options([&listener](socket_t sock) {
    httplib::default_socket_options(sock);
    listener = sock;
  });
  port_ = port == 0 ? server_->bind_to_any_port("127.0.0.1")
                    : (server_->bind_to_port("127.0.0.1", port) ? port : -1);
  server_->set_socket_options(httplib::default_socket_options);  // `listener` ends here
  if (port_ <= 0) {
    port_ = 0;
    return Status::Error("cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  if (listener >= 0) ListenNow(listener);
  if (Status s = server_->Open(); !s.ok()) return s;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running())
    std::this_thread::sleep_for(1ms);
  return Status();
}

void WebServer::Stop() {
  if (stopping_.exchange(true)) return;
  {
    std::lock_guard lock(streams_mu_);
    for (const auto& weak : streams_) {
      if (auto s = weak.lock()) {
        {
          std::lock_guard slock(s->mu);
          s->closed = true;
        }
        s->wake.Signal();
      }
    }
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
  server_->Close();
}

ConnectionCounts WebServer::Connections() const {
  return server_->counts();
}

}  // namespace quillet
