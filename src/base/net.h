// The sockets of the loopback server: waits on one socket until a
// deadline, reads and sends that never block, the addresses of both ends,
// a poller that watches many sockets from one thread, and a wake-up one
// thread sends another. A socket is used by one thread at a time; a
// Wakeup is signalled from any thread; a Poller is used by one thread.
// A socket is an int on every system (on Windows the SOCKET's value, which
// the system keeps small).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/fd.h"
#include "base/status.h"

namespace quillet {

using SteadyTime = std::chrono::steady_clock::time_point;

/// Closes the socket `sock` (close; on Windows closesocket).
void CloseSocket(int sock);

/// A socket with one owner, closed when the owner goes. Movable.
class OwnedSocket {
 public:
  OwnedSocket() = default;
  explicit OwnedSocket(int sock) noexcept : sock_(sock) {}
  OwnedSocket(OwnedSocket&& other) noexcept : sock_(std::exchange(other.sock_, -1)) {}
  OwnedSocket& operator=(OwnedSocket&& other) noexcept {
    if (this != &other) {
      Reset();
      sock_ = std::exchange(other.sock_, -1);
    }
    return *this;
  }
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() { Reset(); }
  int get() const { return sock_; }
  bool valid() const { return sock_ >= 0; }
  void Reset() {
    if (sock_ >= 0) CloseSocket(std::exchange(sock_, -1));
  }

 private:
  int sock_ = -1;
};

/// What a wait on a socket found.
enum class SocketWait {
  kReady,     // it can be read (bytes or the peer's end) or written
  kTimedOut,  // the deadline came first
  kClosed,    // the connection failed or is closed both ways
};

/// Waits until `sock` has something to read (bytes, or the peer's end),
/// or until `deadline`; one past is a look without waiting.
SocketWait WaitToRead(int sock, SteadyTime deadline);
/// Waits until `sock` takes bytes to send, or until `deadline`.
SocketWait WaitToWrite(int sock, SteadyTime deadline);

/// What a read or a send without waiting did.
struct SocketIo {
  enum Kind {
    kDone,        // `bytes` read or sent
    kWouldBlock,  // nothing to read, or no room to send, now
    kEnded,       // reading: the peer has closed its side
    kFailed,
  };
  Kind kind = kFailed;
  size_t bytes = 0;
};
SocketIo ReceiveNow(int sock, char* buffer, size_t size);
/// Sends without the signal a closed peer would raise.
SocketIo SendNow(int sock, const char* data, size_t size);

/// The IP address and port of the peer of `sock`, or of its own end.
void PeerAddress(int sock, std::string& ip, int& port);
void LocalAddress(int sock, std::string& ip, int& port);

/// Ends sending on `sock`: the peer reads the end after what was sent.
void EndSending(int sock);

/// Listens on the bound socket `listener` with the longest queue of
/// waiting connections the system allows; the connections accepted from it
/// send each write at once (no Nagle delay).
void ListenNow(int listener);

/// A socket listening on 127.0.0.1 at a port the system picks (`port`
/// answers it); its connections are taken with AcceptConnection.
Result<OwnedSocket> ListenOnLoopback(int& port);
/// The next connection to `listener`, waiting for it; invalid on failure.
OwnedSocket AcceptConnection(int listener);
/// A connection to 127.0.0.1:`port`, made waiting; its reads and sends are
/// those above (ReceiveNow, SendNow after WaitToRead, WaitToWrite).
Result<OwnedSocket> ConnectToLoopback(int port);

/// The first IPv4 address of this machine that is not a loopback one, as
/// text; "" when there is none.
std::string FirstLanIPv4();

/// Raises the process's limit of open descriptors to the most it may have:
/// every connection holds one, and a session's usual limit (1,024) is
/// fewer than a crowd of clients takes. Answers the limit now in force.
uint64_t RaiseDescriptorLimit();

/// A flag one thread raises to wake another that waits on its descriptor.
class Wakeup {
 public:
  static Result<Wakeup> Open();
  /// Wakes the waiter; raising a raised flag changes nothing.
  void Signal() const;
  /// Lowers the flag.
  void Clear() const;
  int fd() const { return fd_.get(); }

 private:
  explicit Wakeup(OwnedSocket fd) : fd_(std::move(fd)) {}
  OwnedSocket fd_;  // an eventfd; on Windows a loopback datagram socket
};

/// What WaitForPeerEnd found.
enum class PeerWait { kWoken, kPeerEnded, kTimedOut };
/// Waits until the peer of `sock` ends the connection (closes it, or only
/// its sending side), `wake` is raised, or `deadline` comes. Bytes the
/// peer sends do not end the wait. `sock` -1 waits for `wake` alone.
PeerWait WaitForPeerEnd(int sock, const Wakeup& wake, SteadyTime deadline);

/// Watches many sockets, and one Wakeup, for something to read.
class Poller {
 public:
  static Result<Poller> Open();
  /// Watches `sock` until Remove; the socket stays open and its owner's.
  Status Add(int sock);
  void Remove(int sock);
  /// Also ends a Wait when `wake` is raised; `wake` must outlive the Poller.
  Status Watch(const Wakeup& wake);
  /// The watched sockets that have something to read, waiting for one
  /// until `deadline` or a raised Wakeup (which is not among them, and
  /// stays raised). Empty when the deadline came first.
  std::vector<int> Wait(SteadyTime deadline);

 private:
  explicit Poller(Fd fd) : fd_(std::move(fd)) {}
  Fd fd_;  // the epoll instance (none on Windows)
  int wake_ = -1;
  std::vector<int> watched_;  // the sockets WSAPoll watches, on Windows
};

}  // namespace quillet
