// The sockets of net.h over Winsock: WSAPoll for the waits and the poller,
// reads and sends made non-blocking per socket, and a wake-up that is a
// datagram socket sending to itself on the loopback, so that WSAPoll can
// watch it beside the connections.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
// clang-format on

#include <mutex>

#include "base/files.h"
#include "base/net.h"
#include "base/win_util.h"

namespace quillet {

namespace {

// Winsock is started once per process, before the first socket of ours.
void StartWinsock() {
  // call_once runs WSAStartup a single time, even when several threads make their first socket at
  // once.
  static std::once_flag once;
  std::call_once(once, [] {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
  });
}

// Going through unsigned brings the handle's 32 bits back zero-extended rather than sign-extended.
SOCKET Sock(int sock) {
  return static_cast<SOCKET>(static_cast<unsigned>(sock));
}

// A past deadline gives 0, a look without waiting; 1.2 ms left gives 2, so a wait never ends
// early.
int MillisecondsTo(SteadyTime deadline) {
  const auto left = deadline - std::chrono::steady_clock::now();
  if (left <= left.zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > INT32_MAX ? INT32_MAX : static_cast<int>(ms);
}

SocketWait WaitFor(int sock, short events, SteadyTime deadline) {
  WSAPOLLFD p{Sock(sock), events, 0};
  // WSAPoll is called once, with no retry; a failure answers kClosed.
  const int n = ::WSAPoll(&p, 1, MillisecondsTo(deadline));
  if (n < 0) return SocketWait::kClosed;
  if (n == 0) return SocketWait::kTimedOut;
  // A hang-up or an error without the wanted bit is kClosed; WaitToRead turns that into kReady so
  // that the read tells which.
  if ((p.revents & events) != 0) return SocketWait::kReady;
  return SocketWait::kClosed;
}

// Reads and sends never wait: the socket is put in non-blocking mode first
// (MSG_DONTWAIT has no Windows counterpart).
void NoWaiting(int sock) {
  // FIONBIO with 1 sets the socket non-blocking for every later call, not only the next one;
  // ReceiveNow, SendNow and WaitForPeerEnd set it again each time.
  u_long on = 1;
  ::ioctlsocket(Sock(sock), FIONBIO, &on);
}

// Any family other than IPv4 or IPv6 gives empty text and port 0.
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

void CloseSocket(int sock) {
  ::closesocket(Sock(sock));
}

SocketWait WaitToRead(int sock, SteadyTime deadline) {
  const SocketWait w = WaitFor(sock, POLLRDNORM, deadline);
  return w == SocketWait::kClosed ? SocketWait::kReady : w;
}

SocketWait WaitToWrite(int sock, SteadyTime deadline) {
  return WaitFor(sock, POLLWRNORM, deadline);
}

SocketIo ReceiveNow(int sock, char* buffer, size_t size) {
  NoWaiting(sock);
  // Winsock takes an int length, so a size above INT32_MAX is cut to INT32_MAX and the rest waits
  // for a later read.
  const int n = ::recv(Sock(sock), buffer, static_cast<int>(std::min<size_t>(size, INT32_MAX)), 0);
  if (n > 0) return {SocketIo::kDone, static_cast<size_t>(n)};
  // A zero-size request also returns 0, so only a non-zero size that gets 0 back means the peer
  // has ended.
  if (n == 0) return {size == 0 ? SocketIo::kDone : SocketIo::kEnded, 0};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return {SocketIo::kWouldBlock, 0};
  return {SocketIo::kFailed, 0};
}

SocketIo SendNow(int sock, const char* data, size_t size) {
  NoWaiting(sock);  // Windows raises no signal for a closed peer
  // The same INT32_MAX cap applies; a partial send is kDone with the count taken.
  const int n = ::send(Sock(sock), data, static_cast<int>(std::min<size_t>(size, INT32_MAX)), 0);
  if (n >= 0) return {SocketIo::kDone, static_cast<size_t>(n)};
  if (::WSAGetLastError() == WSAEWOULDBLOCK) return {SocketIo::kWouldBlock, 0};
  return {SocketIo::kFailed, 0};
}

void PeerAddress(int sock, std::string& ip, int& port) {
  sockaddr_storage a{};
  int len = sizeof a;
  // After a failed lookup the family is set to AF_UNSPEC, so AddressOf gives empty text and port
  // 0.
  if (::getpeername(Sock(sock), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    a.ss_family = AF_UNSPEC;
  }
  AddressOf(a, ip, port);
}

void LocalAddress(int sock, std::string& ip, int& port) {
  sockaddr_storage a{};
  int len = sizeof a;
  if (::getsockname(Sock(sock), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    a.ss_family = AF_UNSPEC;
  }
  AddressOf(a, ip, port);
}

void EndSending(int sock) {
  ::shutdown(Sock(sock), SD_SEND);
}

// Connections accepted later take TCP_NODELAY from this socket; errors from listen and setsockopt
// are ignored.
void ListenNow(int listener) {
  ::listen(Sock(listener), SOMAXCONN);
  // The answer's body follows its head at once (no Nagle delay).
  const BOOL yes = TRUE;
  ::setsockopt(Sock(listener), IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes),
               sizeof yes);
}

// A TCP socket over IPv4 that child processes do not inherit.
Result<OwnedSocket> NewTcpSocket() {
  StartWinsock();
  // WSASocketW takes WSA_FLAG_NO_HANDLE_INHERIT, the counterpart of SOCK_CLOEXEC.
  OwnedSocket sock(static_cast<int>(
      ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT)));
  if (Sock(sock.get()) == INVALID_SOCKET) {
    return Status::SystemError("socket: error " + std::to_string(::WSAGetLastError()), EIO);
  }
  return sock;
}

Result<OwnedSocket> ListenOnLoopback(int& port) {
  Result<OwnedSocket> made = NewTcpSocket();
  // A failed status is passed on; otherwise the socket is moved out of the Result.
  if (!made.ok()) return made.status();
  OwnedSocket sock = std::move(made).value();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  // The port stays 0, so the system picks one, and getsockname reads it back into addr.
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  if (::bind(Sock(sock.get()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(Sock(sock.get()), SOMAXCONN) != 0 ||
      ::getsockname(Sock(sock.get()), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    // The Winsock code of the first failing call goes into the message, and the status carries
    // EIO.
    return Status::SystemError("listen: error " + std::to_string(::WSAGetLastError()), EIO);
  }
  port = ntohs(addr.sin_port);
  return sock;
}

OwnedSocket AcceptConnection(int listener) {
  const SOCKET s = ::accept(Sock(listener), nullptr, nullptr);
  // INVALID_SOCKET becomes -1, so the OwnedSocket is invalid.
  return OwnedSocket(s == INVALID_SOCKET ? -1 : static_cast<int>(s));
}

Result<OwnedSocket> ConnectToLoopback(int port) {
  Result<OwnedSocket> made = NewTcpSocket();
  if (!made.ok()) return made.status();
  OwnedSocket sock = std::move(made).value();
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(Sock(sock.get()), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Status::SystemError("connect: error " + std::to_string(::WSAGetLastError()), EIO);
  }
  return sock;
}

std::string FirstLanIPv4() {
  // The first try uses 16 KiB; on ERROR_BUFFER_OVERFLOW the call writes the size it needs into
  // size, and the next try resizes to it. There are at most three tries.
  ULONG size = 16 * 1024;
  std::vector<char> buffer;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  for (int tries = 0; tries < 3 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buffer.resize(size);
    rc = ::GetAdaptersAddresses(
        AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER,
        nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  // Any other error, or a buffer still too small after three tries, gives empty text.
  if (rc != NO_ERROR) return "";
  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr;
       a = a->Next) {
    // Loopback adapters and adapters that are not up are skipped; inside the rest, non-IPv4 and
    // 127.x.y.z addresses are skipped, and the first address left is the answer.
    if (a->IfType == IF_TYPE_SOFTWARE_LOOPBACK || a->OperStatus != IfOperStatusUp) continue;
    for (auto* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
      if (u->Address.lpSockaddr == nullptr || u->Address.lpSockaddr->sa_family != AF_INET) {
        continue;
      }
      const auto* in = reinterpret_cast<const sockaddr_in*>(u->Address.lpSockaddr);
      if ((ntohl(in->sin_addr.s_addr) >> 24) == 127) continue;
      char text[INET_ADDRSTRLEN];
      if (::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) != nullptr) return text;
    }
  }
  return "";
}

uint64_t RaiseDescriptorLimit() {
  // Sockets are no C runtime descriptors on Windows: what bounds them is
  // the system's handle table, some 16 million per process.
  return uint64_t{1} << 24;
}

Result<Wakeup> Wakeup::Open() {
  StartWinsock();
  OwnedSocket sock(static_cast<int>(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)));
  if (Sock(sock.get()) == INVALID_SOCKET) {
    return Status::SystemError("wake-up socket: error " + std::to_string(::WSAGetLastError()), EIO);
  }
  sockaddr_in self{};
  self.sin_family = AF_INET;
  self.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof self;
  if (::bind(Sock(sock.get()), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0 ||
      ::getsockname(Sock(sock.get()), reinterpret_cast<sockaddr*>(&self), &len) != 0 ||
      ::connect(Sock(sock.get()), reinterpret_cast<sockaddr*>(&self), sizeof self) != 0) {
    return Status::SystemError("wake-up socket: error " + std::to_string(::WSAGetLastError()), EIO);
  }
  // Non-blocking, so Signal never waits on a full buffer, and Clear's loop stops once recv finds
  // the queue empty.
  NoWaiting(sock.get());
  return Wakeup(std::move(sock));
}

void Wakeup::Signal() const {
  // A full buffer holds raised flags enough.
  const char one = 1;
  ::send(Sock(fd_.get()), &one, 1, 0);
}

void Wakeup::Clear() const {
  char buf[64];
  // Each recv takes one queued datagram of one byte, so the loop drains every Signal sent so far.
  while (::recv(Sock(fd_.get()), buf, sizeof buf, 0) > 0) {
  }
}

PeerWait WaitForPeerEnd(int sock, const Wakeup& wake, SteadyTime deadline) {
  // WSAPoll tells no peer's end apart from bytes to read: a socket that
  // has bytes is looked at (without taking them) and watched again a
  // little later, until it ends or the deadline comes.
  for (;;) {
    // POLLRDNORM on the connection fires both for bytes and for the peer's end, and the peek below
    // tells the two apart.
    WSAPOLLFD p[2] = {{Sock(wake.fd()), POLLRDNORM, 0}, {Sock(sock), POLLRDNORM, 0}};
    const int n = ::WSAPoll(p, sock < 0 ? 1 : 2, MillisecondsTo(deadline));
    if (n < 0) return PeerWait::kPeerEnded;
    if (n == 0) return PeerWait::kTimedOut;
    if (p[0].revents != 0) return PeerWait::kWoken;
    // A hang-up, an error, or a socket that is not valid ends the wait at once.
    if ((p[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) return PeerWait::kPeerEnded;
    char byte;
    NoWaiting(sock);
    // MSG_PEEK leaves the byte queued for the reader. 0 means an orderly end, and any failure but
    // WSAEWOULDBLOCK means a broken connection.
    const int peeked = ::recv(Sock(sock), &byte, 1, MSG_PEEK);
    if (peeked == 0 || (peeked < 0 && ::WSAGetLastError() != WSAEWOULDBLOCK)) {
      return PeerWait::kPeerEnded;
    }
    WSAPOLLFD w{Sock(wake.fd()), POLLRDNORM, 0};
    // Bytes are queued but the peer has not ended, so only the Wakeup is watched, for at most 50
    // ms, before the socket is polled again; with 30 ms left the pause is 30 ms.
    const int woken = ::WSAPoll(&w, 1, std::min(MillisecondsTo(deadline), 50));
    if (woken > 0) return PeerWait::kWoken;
    // A deadline reached during that pause answers kTimedOut; otherwise the outer poll runs again.
    if (MillisecondsTo(deadline) == 0) return PeerWait::kTimedOut;
  }
}

Result<Poller> Poller::Open() {
  StartWinsock();
  // The Fd stays empty: on Windows the poller is only the watched_ list, polled anew on each Wait.
  return Poller(Fd());
}

Status Poller::Add(int sock) {
  // Never fails. A socket added twice is listed twice, and the erase in Remove takes out every
  // copy.
  watched_.push_back(sock);
  return Status();
}

void Poller::Remove(int sock) {
  std::erase(watched_, sock);
}

Status Poller::Watch(const Wakeup& wake) {
  if (Status s = Add(wake.fd()); !s.ok()) return s;
  wake_ = wake.fd();
  return Status();
}

std::vector<int> Poller::Wait(SteadyTime deadline) {
  // The array is rebuilt from watched_ on each call, so fds[i] matches watched_[i], which the loop
  // below relies on.
  std::vector<WSAPOLLFD> fds;
  fds.reserve(watched_.size());
  for (const int sock : watched_)
    fds.push_back({Sock(sock), POLLRDNORM, 0});
  std::vector<int> ready;
  // With nothing watched, not even a Wakeup, the thread sleeps until the deadline and answers
  // empty.
  if (fds.empty()) {
    ::Sleep(static_cast<DWORD>(MillisecondsTo(deadline)));
    return ready;
  }
  // A failure leaves n negative, so the loop is skipped and the answer is empty, as on a timeout.
  const int n = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), MillisecondsTo(deadline));
  // Any non-zero revents counts, so errors and POLLNVAL come back as ready too; the Wakeup is left
  // out and stays raised.
  for (size_t i = 0; n > 0 && i < fds.size(); ++i) {
    // A peer's end shows as POLLHUP: the read that follows tells it.
    if (fds[i].revents != 0 && watched_[i] != wake_) ready.push_back(watched_[i]);
  }
  return ready;
}

}  // namespace quillet
