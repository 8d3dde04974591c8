/*
 * Implements the socket calls of net.h over POSIX and Linux interfaces. poll serves the
 * single-socket waits and WaitForPeerEnd, epoll backs the Poller, and an eventfd is the Wakeup's
 * flag. Every wait turns its steady-clock deadline into a millisecond timeout with MillisecondsTo
 * and retries after EINTR with the time still left, so a signal neither ends a wait early nor
 * stretches it. Reads and sends pass MSG_DONTWAIT per call and leave the socket's own mode alone.
 * A Poller that watches a Wakeup sees the eventfd become readable like any socket, and Wait leaves
 * it out of its answer.
 */
#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/files.h"
#include "base/net.h"

namespace quillet {

namespace {

// Milliseconds to `deadline` for poll and epoll_wait, rounded up so a wait
// never ends just before it; 0 once it has passed.
int MillisecondsTo(SteadyTime deadline) {
  // The time left is computed anew on each call, so a retry after EINTR waits only for what
  // remains.
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  // ceil rounds 1.2 ms up to 2 ms, so poll never wakes before the deadline; the clamp keeps a
  // far-off deadline within the int timeout poll takes.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

// poll on `fds` until `deadline`, again after a signal; the number ready.
int PollUntil(pollfd* fds, nfds_t count, SteadyTime deadline) {
  for (;;) {
    // Any result but an EINTR failure ends the loop; a negative count reaches the caller with
    // errno set.
    const int n = ::poll(fds, count, MillisecondsTo(deadline));
    if (n >= 0 || errno != EINTR) return n;
  }
}

SocketWait WaitFor(int sock, short events, SteadyTime deadline) {
  pollfd p{.fd = sock, .events = events, .revents = 0};
  const int n = PollUntil(&p, 1, deadline);
  // A failing poll is reported as kClosed, the same as a socket that showed only an error or a
  // hang-up.
  if (n < 0) return SocketWait::kClosed;
  if (n == 0) return SocketWait::kTimedOut;
  // revents may carry POLLERR or POLLHUP beside the wanted bit; the wanted bit wins, so a socket
  // with bytes still queued after the peer's end is kReady.
  if (p.revents & events) return SocketWait::kReady;
  return SocketWait::kClosed;
}

// Any family but IPv4 or IPv6, such as the AF_UNSPEC that callers set after a failed lookup, gives
// an empty ip and port 0.
void AddressOf(const sockaddr_storage& a, std::string& ip, int& port) {
  char text[INET6_ADDRSTRLEN] = "";
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    port = ntohs(v6.sin6_port);
  } else {
    port = 0;
  }
  ip = text;
}

}  // namespace

SocketWait WaitToRead(int sock, SteadyTime deadline) {
  // A peer's end or a failure shows as POLLHUP or POLLERR without POLLIN
  // on some kernels; the read that follows tells which.
  const SocketWait w = WaitFor(sock, POLLIN, deadline);
  // WaitToRead therefore answers only kReady or kTimedOut, never kClosed.
  return w == SocketWait::kClosed ? SocketWait::kReady : w;
}

SocketWait WaitToWrite(int sock, SteadyTime deadline) {
  return WaitFor(sock, POLLOUT, deadline);
}

SocketIo ReceiveNow(int sock, char* buffer, size_t size) {
  for (;;) {
    // MSG_DONTWAIT makes only this call non-blocking, so the socket keeps its blocking mode for
    // other users.
    const ssize_t n = ::recv(sock, buffer, size, MSG_DONTWAIT);
    if (n > 0) return {SocketIo::kDone, static_cast<size_t>(n)};
    // recv returns 0 both for a zero-size buffer and for the peer's orderly end, so the size tells
    // them apart.
    if (n == 0) return {size == 0 ? SocketIo::kDone : SocketIo::kEnded, 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {SocketIo::kWouldBlock, 0};
    return {SocketIo::kFailed, 0};
  }
}

SocketIo SendNow(int sock, const char* data, size_t size) {
  for (;;) {
    // With MSG_NOSIGNAL a send to a reset peer fails with EPIPE and comes back as kFailed, with no
    // SIGPIPE.
    const ssize_t n = ::send(sock, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    // A partial send is kDone with the count taken; the rest stays with the caller.
    if (n >= 0) return {SocketIo::kDone, static_cast<size_t>(n)};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return {SocketIo::kWouldBlock, 0};
    return {SocketIo::kFailed, 0};
  }
}

void PeerAddress(int sock, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  // After a failed lookup, for example on a socket that is not connected, the family is forced to
  // AF_UNSPEC, so AddressOf gives empty text and port 0 and never reads fields that were only
  // partly filled.
  if (::getpeername(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) a.ss_family = AF_UNSPEC;
  AddressOf(a, ip, port);
}

void LocalAddress(int sock, std::string& ip, int& port) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(sock, reinterpret_cast<sockaddr*>(&a), &len) != 0) a.ss_family = AF_UNSPEC;
  AddressOf(a, ip, port);
}

void EndSending(int sock) {
  ::shutdown(sock, SHUT_WR);
}

void ListenNow(int listener) {
  ::listen(listener, SOMAXCONN);
  // httplib writes an answer's head and body apart; with Nagle's
  // algorithm the body of every answer after the first on a kept
  // connection waits for the client's delayed acknowledgement, some 40 ms.
  // Connections take the option from the socket they are accepted on.
  const int yes = 1;
  ::setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

Result<OwnedSocket> ListenOnLoopback(int& port) {
  // SOCK_CLOEXEC keeps the socket out of processes started with exec.
  OwnedSocket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return ErrnoStatus("socket", "127.0.0.1", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0 from the zeroed addr, which asks the system for a free port; getsockname
  // reads the chosen port back into the same addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  // The chain stops at the first failing call, so errno is that call's; the return drops sock,
  // which closes it.
  if (::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(sock.get(), SOMAXCONN) != 0 ||
      ::getsockname(sock.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return ErrnoStatus("listen", "127.0.0.1", errno);
  }
  port = ntohs(addr.sin_port);
  return sock;
}

OwnedSocket AcceptConnection(int listener) {
  // accept4 sets close-on-exec in the same call; a failure returns -1, which OwnedSocket holds as
  // invalid.
  return OwnedSocket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
}

Result<OwnedSocket> ConnectToLoopback(int port) {
  OwnedSocket sock(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!sock.valid()) return ErrnoStatus("socket", "127.0.0.1", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return ErrnoStatus("connect", "127.0.0.1:" + std::to_string(port), errno);
  }
  return sock;
}

std::string FirstLanIPv4() {
  ifaddrs* list = nullptr;
  // A failed listing gives the same empty text as a machine with no LAN address.
  if (::getifaddrs(&list) != 0) return "";
  std::string found;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    if ((i->ifa_flags & IFF_LOOPBACK) != 0) continue;
    const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
    if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
    char text[INET_ADDRSTRLEN];
    if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) {
      found = text;
      // The first match in the system's interface order wins; breaking out rather than returning
      // lets freeifaddrs run on every path.
      break;
    }
  }
  ::freeifaddrs(list);
  return found;
}

uint64_t RaiseDescriptorLimit() {
  rlimit limit{};
  // A failed query answers 0.
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    const rlim_t before = limit.rlim_cur;
    limit.rlim_cur = limit.rlim_max;
    // A refused raise puts back the old soft limit, so the value returned is the limit in force.
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
  }
  return limit.rlim_cur;
}

void CloseSocket(int sock) {
  ::close(sock);
}

Result<Wakeup> Wakeup::Open() {
  // EFD_NONBLOCK lets Clear read a lowered flag without blocking; the counter starts at 0,
  // lowered.
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) return ErrnoStatus("eventfd", "", errno);
  return Wakeup(OwnedSocket(fd));
}

void Wakeup::Signal() const {
  const uint64_t one = 1;
  // Fails only when the counter is full, which is raised enough.
  while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void Wakeup::Clear() const {
  uint64_t count;
  // One read takes the whole counter and resets it to 0, so any number of Signals is cleared at
  // once; on a lowered flag the read fails with EAGAIN and the loop ends.
  while (::read(fd_.get(), &count, sizeof count) < 0 && errno == EINTR) {
  }
}

PeerWait WaitForPeerEnd(int sock, const Wakeup& wake, SteadyTime deadline) {
  // The Wakeup comes first so that with sock -1 poll watches it alone; POLLRDHUP fires when the
  // peer shuts its sending side or closes, and plain bytes do not raise it.
  pollfd p[2] = {{.fd = wake.fd(), .events = POLLIN, .revents = 0},
                 {.fd = sock, .events = POLLRDHUP, .revents = 0}};
  const int n = PollUntil(p, sock < 0 ? 1 : 2, deadline);
  // A failing poll, and any event on the socket, including POLLERR or POLLHUP reported unasked,
  // both answer kPeerEnded; a raised Wakeup wins when both are ready.
  if (n < 0) return PeerWait::kPeerEnded;
  if (n == 0) return PeerWait::kTimedOut;
  if (p[0].revents != 0) return PeerWait::kWoken;
  return PeerWait::kPeerEnded;
}

Result<Poller> Poller::Open() {
  const int fd = ::epoll_create1(EPOLL_CLOEXEC);
  if (fd < 0) return ErrnoStatus("epoll_create1", "", errno);
  return Poller(Fd(fd));
}

Status Poller::Add(int sock) {
  epoll_event e{};
  // EPOLLRDHUP reports a half-closed peer even when no bytes wait; level triggering keeps
  // reporting a socket until it is read.
  e.events = EPOLLIN | EPOLLRDHUP;
  e.data.fd = sock;
  // A socket already added fails here with EEXIST, so each socket is watched once.
  if (::epoll_ctl(fd_.get(), EPOLL_CTL_ADD, sock, &e) != 0) {
    return ErrnoStatus("epoll_ctl", "", errno);
  }
  return Status();
}

void Poller::Remove(int sock) {
  ::epoll_ctl(fd_.get(), EPOLL_CTL_DEL, sock, nullptr);
}

Status Poller::Watch(const Wakeup& wake) {
  if (Status s = Add(wake.fd()); !s.ok()) return s;
  // Kept so that Wait can leave the Wakeup out of its answer; Wait never reads the eventfd, so the
  // flag stays raised until its owner calls Clear.
  wake_ = wake.fd();
  return Status();
}

std::vector<int> Poller::Wait(SteadyTime deadline) {
  epoll_event events[256];
  int n;
  do {
    // At most 256 ready descriptors come back per call; the others stay ready under level
    // triggering and come back in the next call.
    n = ::epoll_wait(fd_.get(), events, 256, MillisecondsTo(deadline));
  } while (n < 0 && errno == EINTR);
  // A failed epoll_wait leaves n negative, so the loop adds nothing and the answer is empty, as on
  // a timeout.
  std::vector<int> ready;
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd != wake_) ready.push_back(events[i].data.fd);
  }
  return ready;
}

}  // namespace quillet
