// The loopback server's connections, from accept to close. httplib reads,
// routes and answers each request; this decides when a connection has a
// thread for that. One thread, the doorman, holds every connection whose
// next request head has not all come (a new one, a kept one between
// requests) and reads what comes on all of them at once; a connection
// gets a request thread only once its head is complete, and that head,
// with the body after it, has one deadline as a whole. So a client that
// trickles its head, or keeps its connection idle, holds no request
// thread, and one whose request does not come in time is closed.
// Open, listen and Close from one thread; counts() from any.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstddef>
#include <memory>

#include "base/net.h"
#include "base/status.h"
#include "http/server.h"

namespace quillet {

/// How long and how much a connection may take.
struct ConnectionLimits {
  /// From the accept, or from the first byte of a kept connection's next
  /// request, to the last byte of the request's head and body.
  std::chrono::milliseconds request_time{10'000};
  /// A kept connection's wait for the first byte of its next request.
  std::chrono::milliseconds keep_time{5'000};
  /// For each write of an answer to make progress.
  std::chrono::milliseconds write_time{5'000};
  /// How long a connection closed in the middle of a request's body is
  /// read on (and what comes dropped), so its client reads the answer
  /// before the close.
  std::chrono::milliseconds linger_time{2'000};
  /// A request head longer than this is refused (431).
  size_t head_bytes = 64 << 10;
  /// A request body read beyond this many bytes on the wire (its chunks'
  /// framing included) fails, whoever reads it.
  size_t body_bytes = 1 << 20;
  /// Requests answered at once; more wait for a thread.
  size_t threads = 1024;
  /// Requests on one connection before it closes.
  size_t requests_per_connection = 10'000;
};

/// An httplib server whose connections go through the doorman and the
/// request threads.
class ConnectionServer final : public httplib::Server {
 public:
  explicit ConnectionServer(const ConnectionLimits& limits);
  ~ConnectionServer() override;
  ConnectionServer(const ConnectionServer&) = delete;
  ConnectionServer& operator=(const ConnectionServer&) = delete;

  /// Starts the doorman; before listening.
  Status Open();
  /// Once listening has stopped: closes the connections that wait and
  /// waits for the request threads to end.
  void Close();
  ConnectionCounts counts() const;

 private:
  struct Impl;
  bool process_and_close_socket(socket_t sock) override;

  std::unique_ptr<Impl> impl_;
};

/// On a request thread, while its answer is being sent: waits until the
/// client ends the connection, `wake` is raised, or `deadline` comes; so an
/// answer that waits for something to send (an event stream) notices its
/// client leaving. Off a request thread, waits for `wake` or `deadline`.
PeerWait WaitForClientEnd(const Wakeup& wake, SteadyTime deadline);

}  // namespace quillet
