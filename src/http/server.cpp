#include "http/server.h"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <system_error>

#include "base/log.h"
#include "base/text.h"
#include "http/media_response.h"

namespace quillet {

namespace {

using namespace std::chrono_literals;

constexpr size_t kStreamBacklog = 100'000;     // a stalled page loses the oldest events
constexpr size_t kMaxThreads = 1024;           // connections served at once; more wait their turn
constexpr size_t kKeptThreads = 8;             // idle threads kept for the next burst
constexpr auto kIdleEnd = 30s;                 // how long an idle thread beyond those waits
constexpr size_t kKeepAliveRequests = 10'000;  // requests on one connection before it closes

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

// A connection holds its thread for as long as it lives: keep-alive,
// an event stream, a long job, a thumbnail waiting for its turn. A fixed
// pool lets a burst of one kind (a grid of thumbnails) hold up all the
// others, so every connection gets a thread at once: an idle one when there
// is one, else a new one, up to kMaxThreads. Threads idle for kIdleEnd end,
// but for kKeptThreads.
class ConnectionThreads final : public httplib::TaskQueue {
 public:
  ~ConnectionThreads() override { shutdown(); }

  void enqueue(std::function<void()> fn) override {
    std::lock_guard lock(mu_);
    if (shutdown_) return;
    tasks_.push_back(std::move(fn));
    JoinEnded();
    if (idle_ >= tasks_.size() || threads_.size() >= kMaxThreads) {
      ready_.notify_one();
      return;
    }
    try {
      std::thread t([this] { Work(); });
      const auto id = t.get_id();
      threads_.emplace(id, std::move(t));
    } catch (const std::system_error&) {
      ready_.notify_one();  // no thread to be had: the task waits for a busy one
    }
  }

  // No thread is added once shutdown_ is set, so one pass joins them all.
  void shutdown() override {
    std::map<std::thread::id, std::thread> threads;
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
      threads.swap(threads_);
      ended_.clear();
    }
    ready_.notify_all();
    for (auto& [id, t] : threads)
      t.join();
  }

 private:
  void Work() {
    std::unique_lock lock(mu_);
    for (;;) {
      ++idle_;
      const bool woken =
          ready_.wait_for(lock, kIdleEnd, [&] { return shutdown_ || !tasks_.empty(); });
      --idle_;
      if (!tasks_.empty()) {
        auto fn = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        fn();
        lock.lock();
        continue;
      }
      // idle_ now counts the other idle threads.
      if (shutdown_ || (!woken && idle_ >= kKeptThreads)) break;
    }
    ended_.push_back(std::this_thread::get_id());
  }

  // Joins the threads that have left Work. Needs mu_.
  void JoinEnded() {
    for (const auto id : ended_) {
      if (auto it = threads_.find(id); it != threads_.end()) {
        it->second.join();  // it has left Work and is about to return
        threads_.erase(it);
      }
    }
    ended_.clear();
  }

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;         // guarded by mu_
  std::map<std::thread::id, std::thread> threads_;  // guarded by mu_
  std::vector<std::thread::id> ended_;              // guarded by mu_
  size_t idle_ = 0;                                 // guarded by mu_
  bool shutdown_ = false;                           // guarded by mu_
};

}  // namespace

std::string NewSessionToken() {
  unsigned char bytes[32];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      Fatal("no random source for the session token");
    }
    got += static_cast<size_t>(n);
  }
  return HexText(bytes);
}

WebServer::WebServer(std::string token, const PageFiles* pages)
    : token_(std::move(token)), pages_(pages), server_(std::make_unique<httplib::Server>()) {}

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

// Every request must name this server as its host (a page of another site
// that resolves its own name to 127.0.0.1 does not), and a POST must come
// from our own pages when it says where it comes from.
bool WebServer::Admit(const httplib::Request& req, httplib::Response& res) const {
  const std::string host = req.get_header_value("Host");
  const std::string port = ":" + std::to_string(port_);
  if (host != "127.0.0.1" + port && host != "localhost" + port) {
    Refuse(res, 403, "forbidden host");
    return false;
  }
  if (req.method == "POST" && req.has_header("Origin")) {
    const std::string origin = req.get_header_value("Origin");
    if (origin != "http://127.0.0.1" + port && origin != "http://localhost" + port) {
      Refuse(res, 403, "forbidden origin");
      return false;
    }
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

void WebServer::ServeApi(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.path.substr(std::string_view("/api/").size());
  const auto it = methods_.find(name);
  if (it == methods_.end()) {
    Refuse(res, 404, "no method " + name);
    return;
  }
  nlohmann::json args = nlohmann::json::parse(req.body, nullptr, false);
  if (!args.is_array()) {
    Refuse(res, 400, "arguments must be a JSON array");
    return;
  }
  const auto [arity, method] = it->second;
  if (static_cast<int>(args.size()) != arity) {
    Refuse(res, 400,
           name + " takes " + std::to_string(arity) + " arguments, not " +
               std::to_string(args.size()));
    return;
  }
  Result<std::optional<nlohmann::json>> result = Status::Error("no result");
  try {
    result = method(args);
  } catch (const std::exception& e) {
    result = Status::Error(e.what());
  }
  if (!result.ok()) {
    Refuse(res, 500, result.message());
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

void WebServer::ServeEvents(httplib::Response& res) {
  auto stream = std::make_shared<Stream>();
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
        } else {
          std::unique_lock lock(stream->mu);
          stream->ready.wait_for(lock, 15s,
                                 [&] { return !stream->queue.empty() || stream->closed; });
          if (stream->closed || stopping_) {
            lock.unlock();
            sink.done();
            return true;
          }
          if (stream->queue.empty()) {
            out = ": keep-alive\n\n";
          } else {
            while (!stream->queue.empty()) {
              out += stream->queue.front();
              stream->queue.pop_front();
            }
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
      {
        std::lock_guard slock(s->mu);
        if (s->queue.size() >= kStreamBacklog) s->queue.pop_front();
        s->queue.push_back(message);
      }
      s->ready.notify_one();
    }
  }
}

Status WebServer::Start(int port) {
  server_->new_task_queue = [] { return new ConnectionThreads(); };
  server_->set_payload_max_length(64 << 20);
  // A browser keeps six connections to us and revalidates a page's pictures
  // over them; httplib would close each after five requests.
  server_->set_keep_alive_max_count(kKeepAliveRequests);
  server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // httplib compresses text answers (the pages' scripts, JSON) for a
    // client that accepts it, with brotli at its slowest quality: most of
    // a second for the pages' script, to save nothing on a loopback
    // connection. The request is httplib's own mutable object.
    const_cast<httplib::Request&>(req).headers.erase("Accept-Encoding");
    if (!Admit(req, res)) return httplib::Server::HandlerResponse::Handled;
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
  server_->Post("/api/events", not_allowed);
  server_->Post("/api/.+", [this](const httplib::Request& req, httplib::Response& res) {
    ServeApi(req, res);
  });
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
  if (listener >= 0) {
    ::listen(listener, SOMAXCONN);
    // httplib writes an answer's head and body apart; with Nagle's
    // algorithm the body of every answer after the first on a kept
    // connection waits for the client's delayed acknowledgement, some 40 ms.
    // Connections take the option from the socket they are accepted on.
    const int yes = 1;
    ::setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
  }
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
        s->ready.notify_all();
      }
    }
  }
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

}  // namespace quillet
