#include "http/connections.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "base/log.h"

namespace quillet {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr size_t kReadChunk = 16 << 10;
constexpr size_t kKeptThreads = 8;      // idle request threads kept for the next burst
constexpr auto kIdleEnd = 30s;          // how long an idle thread beyond those waits
constexpr auto kNextRequestWait = 2ms;  // for a kept connection's next request, on its thread

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// One client connection, with the bytes read from it that httplib has not
// taken yet. Owned by the doorman while it waits for a request head, by a
// request thread while a request is served.
class Connection final : public httplib::Stream {
 public:
  Connection(int sock, const ConnectionLimits& limits, SteadyTime deadline)
      : sock_(sock), limits_(limits), deadline_(deadline) {}

  int fd() const { return sock_.get(); }
  SteadyTime deadline() const { return deadline_; }
  bool lingering() const { return lingering_; }

  // The doorman's side.

  // Waits for the next request: its first byte within keep_time.
  void AwaitNext() {
    idle_ = true;
    deadline_ = Clock::now() + limits_.keep_time;
    if (pos_ < buf_.size()) HeadBegun();
  }

  // Reads what has come, until the head is complete or nothing more is
  // there; false when the connection ended or failed.
  bool ReadHead() {
    while (!HeadComplete() && buf_.size() - pos_ <= limits_.head_bytes) {
      const size_t old = buf_.size();
      buf_.resize(old + kReadChunk);
      const SocketIo r = ReceiveNow(fd(), buf_.data() + old, kReadChunk);
      buf_.resize(old + (r.kind == SocketIo::kDone ? r.bytes : 0));
      if (r.kind == SocketIo::kWouldBlock) return true;
      if (r.kind != SocketIo::kDone) return HeadComplete();
      if (idle_) HeadBegun();
    }
    return true;
  }

  // Waits up to `wait` for the next request's head to come whole; the
  // connection must AwaitNext first.
  bool NextHeadWithin(std::chrono::milliseconds wait) {
    if (WaitToRead(fd(), Clock::now() + wait) != SocketWait::kReady) return false;
    return ReadHead() && HeadComplete();
  }

  bool HeadComplete() {
    if (head_end_ != std::string::npos) return true;
    const size_t from = std::max(pos_, scanned_);
    const size_t at = std::string_view(buf_).find(kHeadEnd, from);
    if (at == std::string::npos) {
      scanned_ = buf_.size() < kHeadEnd.size() ? pos_ : buf_.size() - kHeadEnd.size() + 1;
      return false;
    }
    head_end_ = at + kHeadEnd.size();
    return true;
  }
  bool HeadTooLong() const { return buf_.size() - pos_ > limits_.head_bytes; }
  bool Idle() const { return idle_; }

  // Reads on only to drop what comes, until it ends or `linger_time`.
  void Linger() {
    lingering_ = true;
    deadline_ = Clock::now() + limits_.linger_time;
    buf_.clear();
    pos_ = 0;
  }
  // Drops what has come, a few reads' worth so that a client sending
  // fast does not keep the doorman from the others; false once the
  // connection has ended.
  bool Drain() {
    char scratch[kReadChunk];
    for (int i = 0; i < 16; ++i) {
      const SocketIo r = ReceiveNow(fd(), scratch, sizeof scratch);
      if (r.kind == SocketIo::kWouldBlock) return true;
      if (r.kind != SocketIo::kDone) return false;
    }
    return true;
  }

  // The request thread's side.

  // httplib has read the request's head into `req`.
  void Headed(httplib::Request& req) {
    head_size_ = consumed_;
    RestoreEmptyHeaders(req);
    // Whether the body's end is known, so the connection can be kept.
    body_ = 0;
    if (req.has_header("Transfer-Encoding")) {
      body_ = std::nullopt;
    } else if (!req.has_header("Content-Length")) {
      // Such a request has no body (RFC 9112, 6.3); httplib would read one
      // from a POST until the connection closes.
      req.set_header("Content-Length", "0");
    } else {
      const std::string v = req.get_header_value("Content-Length");
      uint64_t n = 0;
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
      body_ = ec == std::errc() && end == v.data() + v.size() ? std::optional<uint64_t>(n)
                                                              : std::nullopt;
    }
  }

  // Whether the request just answered was read to its end and nothing
  // failed, so that the connection can carry the next one.
  bool Reusable() const {
    return head_size_ != std::string::npos && !failed_ && body_ && consumed_ - head_size_ == *body_;
  }
  // Reads and drops what is left of the request's body, when its length
  // is known and within the bound (an answer given before the body was
  // read, a GET with a body): the connection is then kept as after any
  // request. False when the connection cannot be kept.
  bool SkipRestOfBody() {
    if (head_size_ == std::string::npos || failed_ || !body_ || *body_ > limits_.body_bytes) {
      return false;
    }
    char scratch[kReadChunk];
    while (consumed_ - head_size_ < *body_) {
      const size_t left = *body_ - (consumed_ - head_size_);
      if (read(scratch, std::min(left, sizeof scratch)) <= 0) return false;
    }
    return Reusable();
  }

  // Whether the request was read to its end or the connection failed, so
  // that closing it at once loses the client nothing.
  bool Done() const { return failed_ || Reusable(); }

  // Drops the request just answered; the next may have begun in the buffer.
  void NextRequest() {
    buf_.erase(0, pos_);
    pos_ = 0;
    scanned_ = 0;
    head_end_ = std::string::npos;
    consumed_ = 0;
    head_size_ = std::string::npos;
    body_ = 0;
  }
  // A request whose head was in the buffer already: its time starts now.
  void StartPipelined() { deadline_ = Clock::now() + limits_.request_time; }

  // httplib::Stream.
  bool is_readable() const override {
    return pos_ < buf_.size() || WaitToRead(fd(), deadline_) == SocketWait::kReady;
  }
  bool is_writable() const override {
    return WaitToWrite(fd(), Clock::now() + limits_.write_time) == SocketWait::kReady;
  }
  ssize_t read(char* ptr, size_t size) override {
    if (head_size_ != std::string::npos) {
      // The body: a backstop for what httplib reads into memory itself.
      const size_t taken = consumed_ - head_size_;
      if (taken >= limits_.body_bytes) {
        failed_ = true;
        return -1;
      }
      size = std::min(size, limits_.body_bytes - taken);
    }
    if (pos_ == buf_.size() && !Fill()) return failed_ ? -1 : 0;
    const size_t n = std::min(size, buf_.size() - pos_);
    std::memcpy(ptr, buf_.data() + pos_, n);
    pos_ += n;
    consumed_ += n;
    return static_cast<ssize_t>(n);
  }
  // Sends all of it or fails: httplib writes an answer's head and a body
  // held in memory with one call each.
  ssize_t write(const char* ptr, size_t size) override {
    size_t sent = 0;
    while (sent < size) {
      if (WaitToWrite(fd(), Clock::now() + limits_.write_time) != SocketWait::kReady) {
        failed_ = true;
        return -1;
      }
      const SocketIo r = SendNow(fd(), ptr + sent, size - sent);
      if (r.kind == SocketIo::kFailed) {
        failed_ = true;
        return -1;
      }
      sent += r.bytes;
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    PeerAddress(fd(), ip, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    LocalAddress(fd(), ip, port);
  }
  socket_t socket() const override { return fd(); }

 private:
  void HeadBegun() {
    idle_ = false;
    deadline_ = Clock::now() + limits_.request_time;
  }

  // Reads more into the empty buffer, waiting until the deadline; false at
  // the end of the connection or on a failure (failed_).
  bool Fill() {
    buf_.clear();
    pos_ = 0;
    scanned_ = 0;
    for (;;) {
      const SocketWait w = WaitToRead(fd(), deadline_);
      if (w != SocketWait::kReady) {
        failed_ = true;
        return false;
      }
      buf_.resize(kReadChunk);
      const SocketIo r = ReceiveNow(fd(), buf_.data(), kReadChunk);
      buf_.resize(r.kind == SocketIo::kDone ? r.bytes : 0);
      if (r.kind == SocketIo::kDone) return true;
      if (r.kind == SocketIo::kEnded) return false;
      if (r.kind == SocketIo::kFailed) {
        failed_ = true;
        return false;
      }
    }
  }

  // httplib drops a header line without a value; it is put back, empty,
  // so that what checks the headers sees every line the client sent.
  // Lines are read as httplib reads them: up to each LF, only those that
  // end in CRLF, the first empty one ending the head; the name up to the
  // first colon, the value without spaces or tabs around it.
  void RestoreEmptyHeaders(httplib::Request& req) const {
    std::string_view head(buf_.data(), std::min(head_size_, buf_.size()));
    head.remove_prefix(std::min(head.size(), head.find('\n') + 1));  // the request line
    for (size_t end; (end = head.find('\n')) != std::string_view::npos;) {
      std::string_view line = head.substr(0, end);
      head.remove_prefix(end + 1);
      if (!line.ends_with('\r')) continue;
      line.remove_suffix(1);
      if (line.empty()) break;
      const size_t colon = line.find(':');
      if (colon == 0 || colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
      if (value.empty()) req.headers.emplace(std::string(line.substr(0, colon)), "");
    }
  }

  OwnedSocket sock_;
  const ConnectionLimits& limits_;
  SteadyTime deadline_;
  std::string buf_;  // bytes read; [pos_, end) not yet taken by httplib
  size_t pos_ = 0;
  size_t scanned_ = 0;  // where the search for the head's end goes on
  size_t head_end_ = std::string::npos;
  bool idle_ = false;  // waiting for the first byte of a kept connection's request
  bool lingering_ = false;
  // The request being served: bytes taken by httplib, those of its head,
  // and its body's length when its end is known.
  size_t consumed_ = 0;
  size_t head_size_ = std::string::npos;
  std::optional<uint64_t> body_ = 0;
  bool failed_ = false;  // a read or write failed or timed out
};

thread_local const Connection* current = nullptr;

// Holds the connections that wait for a request head, on a thread of its
// own, and hands each on once its head is complete.
class Doorman {
 public:
  using Ready = std::function<void(std::unique_ptr<Connection>)>;

  Doorman(Poller poller, Wakeup wake, Ready ready)
      : poller_(std::move(poller)), wake_(std::move(wake)), ready_(std::move(ready)) {}
  ~Doorman() { Stop(); }

  Status Start() {
    if (Status s = poller_.Watch(wake_); !s.ok()) return s;
    thread_ = std::thread([this] { Run(); });
    return Status();
  }

  // Takes `c` to wait for its next request head, or, lingering, for its end.
  void Take(std::unique_ptr<Connection> c) {
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;  // closes it
      inbox_.push_back(std::move(c));
    }
    wake_.Signal();
  }

  void Stop() {
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      inbox_.clear();
    }
    wake_.Signal();
    if (thread_.joinable()) thread_.join();
  }

  size_t waiting() const { return waiting_count_; }

 private:
  void Run() {
    for (;;) {
      wake_.Clear();
      std::vector<std::unique_ptr<Connection>> arrived;
      {
        std::lock_guard lock(mu_);
        if (stopped_) break;
        arrived.swap(inbox_);
      }
      for (auto& c : arrived)
        Admit(std::move(c));
      const SteadyTime next = deadlines_.empty() ? Clock::now() + 1h : deadlines_.begin()->first;
      for (const int fd : poller_.Wait(next)) {
        if (auto it = waiting_.find(fd); it != waiting_.end()) Read(it);
      }
      const SteadyTime now = Clock::now();
      while (!deadlines_.empty() && deadlines_.begin()->first <= now) {
        const auto it = waiting_.find(deadlines_.begin()->second);
        if (it == waiting_.end()) {
          deadlines_.erase(deadlines_.begin());
        } else {
          Expire(it);
        }
      }
      waiting_count_ = waiting_.size();
    }
    for (auto& [fd, c] : waiting_)
      poller_.Remove(fd);
    waiting_.clear();
    deadlines_.clear();
    waiting_count_ = 0;
  }

  using Waiting = std::map<int, std::unique_ptr<Connection>>;

  void Admit(std::unique_ptr<Connection> c) {
    if (!c->lingering() && c->HeadComplete()) {
      ready_(std::move(c));
      return;
    }
    if (Status s = poller_.Add(c->fd()); !s.ok()) {
      LogWarn("a connection could not be watched", {{"reason", s.message()}});
      return;
    }
    deadlines_.emplace(c->deadline(), c->fd());
    const int fd = c->fd();
    waiting_.emplace(fd, std::move(c));
  }

  void Read(Waiting::iterator it) {
    Connection& c = *it->second;
    if (c.lingering()) {
      if (!c.Drain()) Drop(it);
      return;
    }
    const SteadyTime before = c.deadline();
    const bool open = c.ReadHead();
    if (c.deadline() != before) {  // its request has begun
      deadlines_.erase({before, it->first});
      deadlines_.emplace(c.deadline(), it->first);
    }
    if (c.HeadComplete()) {
      Release(it);
    } else if (!open) {
      Drop(it);
    } else if (c.HeadTooLong()) {
      Refuse(it, "431 Request Header Fields Too Large");
    }
  }

  void Expire(Waiting::iterator it) {
    Connection& c = *it->second;
    if (c.lingering() || c.Idle()) {
      Drop(it);
    } else {
      Refuse(it, "408 Request Timeout");
    }
  }

  // Answers `status` and lingers until the client has read it.
  void Refuse(Waiting::iterator it, std::string_view status) {
    Connection& c = *it->second;
    const std::string answer =
        "HTTP/1.1 " + std::string(status) + "\r\nConnection: close\r\nContent-Length: 0\r\n\r\n";
    (void)SendNow(c.fd(), answer.data(), answer.size());
    EndSending(c.fd());
    deadlines_.erase({c.deadline(), it->first});
    c.Linger();
    deadlines_.emplace(c.deadline(), it->first);
  }

  void Release(Waiting::iterator it) {
    poller_.Remove(it->first);
    deadlines_.erase({it->second->deadline(), it->first});
    std::unique_ptr<Connection> c = std::move(it->second);
    waiting_.erase(it);
    ready_(std::move(c));
  }

  void Drop(Waiting::iterator it) {
    poller_.Remove(it->first);
    deadlines_.erase({it->second->deadline(), it->first});
    waiting_.erase(it);
  }

  Poller poller_;
  const Wakeup wake_;
  const Ready ready_;
  std::thread thread_;

  std::mutex mu_;
  std::vector<std::unique_ptr<Connection>> inbox_;  // guarded by mu_
  bool stopped_ = false;                            // guarded by mu_

  // The doorman thread's own.
  Waiting waiting_;
  std::set<std::pair<SteadyTime, int>> deadlines_;
  std::atomic<size_t> waiting_count_{0};
};

// A connection with its request head holds its thread until its answer is
// sent: a long call, an event stream, a thumbnail waiting for its turn. A
// fixed pool lets a burst of one kind (a grid of thumbnails) hold up all
// the others, so every connection gets a thread at once: an idle one when
// there is one, else a new one, up to `max`. Threads idle for kIdleEnd
// end, but for kKeptThreads.
class RequestThreads {
 public:
  using Serve = std::function<void(std::unique_ptr<Connection>)>;

  RequestThreads(size_t max, Serve serve) : max_(max), serve_(std::move(serve)) {}
  ~RequestThreads() { Shutdown(); }

  void Run(std::unique_ptr<Connection> c) {
    std::lock_guard lock(mu_);
    if (shutdown_) return;  // closes it
    tasks_.push_back(std::move(c));
    JoinEnded();
    if (idle_ >= tasks_.size() || threads_.size() >= max_) {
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
  void Shutdown() {
    std::map<std::thread::id, std::thread> threads;
    {
      std::lock_guard lock(mu_);
      shutdown_ = true;
      threads.swap(threads_);
      ended_.clear();
      tasks_.clear();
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
        auto c = std::move(tasks_.front());
        tasks_.pop_front();
        lock.unlock();
        serve_(std::move(c));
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

  const size_t max_;
  const Serve serve_;
  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::unique_ptr<Connection>> tasks_;   // guarded by mu_
  std::map<std::thread::id, std::thread> threads_;  // guarded by mu_
  std::vector<std::thread::id> ended_;              // guarded by mu_
  size_t idle_ = 0;                                 // guarded by mu_
  bool shutdown_ = false;                           // guarded by mu_
};

// process_and_close_socket only hands the socket to the doorman, so the
// listening thread runs it itself.
class OnListeningThread final : public httplib::TaskQueue {
 public:
  void enqueue(std::function<void()> fn) override { fn(); }
  void shutdown() override {}
};

}  // namespace

struct ConnectionServer::Impl {
  explicit Impl(const ConnectionLimits& l) : limits(l) {}

  const ConnectionLimits limits;
  std::unique_ptr<Doorman> doorman;
  std::unique_ptr<RequestThreads> threads;
  std::atomic<size_t> serving{0};
  std::atomic<bool> closing{false};
};

ConnectionServer::ConnectionServer(const ConnectionLimits& limits)
    : impl_(std::make_unique<Impl>(limits)) {
  new_task_queue = [] { return new OnListeningThread(); };
  // Only for the Keep-Alive header httplib writes; the keeping is ours.
  set_keep_alive_max_count(limits.requests_per_connection);
  set_keep_alive_timeout(std::chrono::ceil<std::chrono::seconds>(limits.keep_time).count());
}

ConnectionServer::~ConnectionServer() {
  Close();
}

Status ConnectionServer::Open() {
  auto poller = Poller::Open();
  if (!poller.ok()) return poller.status();
  auto wake = Wakeup::Open();
  if (!wake.ok()) return wake.status();
  Impl& impl = *impl_;
  impl.threads =
      std::make_unique<RequestThreads>(impl.limits.threads, [this](std::unique_ptr<Connection> c) {
        Impl& state = *impl_;
        ++state.serving;
        size_t served = 0;
        for (;;) {
          const bool last = ++served >= state.limits.requests_per_connection || state.closing;
          bool closed = false;
          current = c.get();
          const bool ok =
              process_request(*c, last, closed, [&c](httplib::Request& req) { c->Headed(req); });
          current = nullptr;
          if (!ok || closed || last || !(c->Reusable() || c->SkipRestOfBody())) break;
          c->NextRequest();
          if (c->HeadComplete()) {
            c->StartPipelined();
            continue;
          }
          // A busy client (a page's thumbnails on a kept connection) sends
          // its next request at once: a moment's wait for it saves the trip
          // through the doorman and back.
          c->AwaitNext();
          if (!c->NextHeadWithin(kNextRequestWait)) {
            state.doorman->Take(std::move(c));
            break;
          }
        }
        // A client still sending a body it was refused reads the answer
        // before the connection closes.
        if (c && !c->Done()) {
          EndSending(c->fd());
          c->Linger();
          state.doorman->Take(std::move(c));
        }
        --state.serving;
      });
  impl.doorman = std::make_unique<Doorman>(
      std::move(*poller), std::move(*wake),
      [this](std::unique_ptr<Connection> c) { impl_->threads->Run(std::move(c)); });
  return impl.doorman->Start();
}

void ConnectionServer::Close() {
  Impl& impl = *impl_;
  impl.closing = true;
  if (impl.doorman) impl.doorman->Stop();
  if (impl.threads) impl.threads->Shutdown();
}

ConnectionCounts ConnectionServer::counts() const {
  return {.waiting = impl_->doorman ? impl_->doorman->waiting() : 0,
          .serving = impl_->serving.load()};
}

bool ConnectionServer::process_and_close_socket(socket_t sock) {
  auto c =
      std::make_unique<Connection>(sock, impl_->limits, Clock::now() + impl_->limits.request_time);
  if (impl_->doorman) impl_->doorman->Take(std::move(c));
  return true;
}

PeerWait WaitForClientEnd(const Wakeup& wake, SteadyTime deadline) {
  return WaitForPeerEnd(current != nullptr ? current->fd() : -1, wake, deadline);
}

}  // namespace quillet
