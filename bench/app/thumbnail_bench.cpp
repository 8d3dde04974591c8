// Times a page of photo thumbnails as the photo browser asks for them: 30
// twelve-megapixel JPEGs at a 548 px box over loopback HTTP, 4 requests at
// a time, beside vipsthumbnail making the same 30 thumbnails, in one run
// on files made here and removed afterwards.
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "app/file_handler.h"
#include "bench_util.h"
#include "http/server.h"

namespace {

using quillet::bench::Clock;
using quillet::bench::Shell;
using quillet::bench::Since;

constexpr int kPhotos = 30;
constexpr int kAtOnce = 4;
constexpr int kRounds = 3;

// Asks for every photo's thumbnail, kAtOnce requests at a time, each on a
// connection of its own kept open, as a browser does.
double PageOverHttp(int port, const std::string& cookie) {
  std::atomic<int> next{0};
  std::atomic<bool> failed{false};
  const auto start = Clock::now();
  std::vector<std::thread> clients;
  for (int c = 0; c < kAtOnce; ++c) {
    clients.emplace_back([&] {
      httplib::Client client("127.0.0.1", port);
      client.set_keep_alive(true);
      client.set_read_timeout(300, 0);
      for (int i; (i = next.fetch_add(1)) < kPhotos;) {
        char target[64];
        std::snprintf(target, sizeof target, "/2024/05/img%02d.jpg?t=548*548", i + 1);
        auto res = client.Get(target, {{"Cookie", cookie}});
        if (!res || res->status != 200 || res->body.size() < 1000) failed = true;
      }
    });
  }
  for (auto& c : clients)
    c.join();
  const double seconds = Since(start);
  if (failed) {
    std::fprintf(stderr, "a thumbnail request failed\n");
    std::exit(1);
  }
  return seconds;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string photos = dir + "/storage/2024/05";
  std::printf("making %d 12-megapixel JPEGs with EXIF in %s\n", kPhotos, dir.c_str());
  Shell("mkdir -p " + dir + "/vips");
  (void)quillet::bench::MakeCameraPhotos(photos, kPhotos);

  const std::string token = quillet::NewSessionToken();
  const quillet::PageFiles no_pages;
  quillet::WebServer server(token, &no_pages);
  std::shared_ptr<quillet::FileHandler> handler = quillet::NewFileHandler(dir + "/storage");
  server.SetMediaHandler(
      [handler](const quillet::MediaRequest& req) { return handler->Answer(req); });
  if (quillet::Status s = server.Start(); !s.ok()) {
    std::fprintf(stderr, "%s\n", s.message().c_str());
    return 1;
  }
  const std::string cookie = std::string(quillet::WebServer::kCookie) + "=" + token;
  (void)PageOverHttp(server.port(), cookie);  // warm-up

  // The machine may be busy with other work: ours and the reference take
  // turns, and each keeps its best round. Both make JPEGs at quality 95.
  double ours = 1e9, vips = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    Shell("vipsthumbnail -s 548x548 -o '" + dir + "/vips/%s.jpg[Q=95]' " + photos + "/*.jpg");
    vips = std::min(vips, Since(start));
    ours = std::min(ours, PageOverHttp(server.port(), cookie));
  }
  server.Stop();

  std::printf("\n%-44s %10s   %-36s %10s %7s  %s\n", "", "quillet", "reference", "", "ratio",
              "target");
  std::printf("%-44s %8.3f s   %-36s %8.3f s %7.2f  %s\n",
              "page of 30 at 548 px, HTTP, 4 at a time", ours, "vipsthumbnail -s 548x548, Q=95",
              vips, ours / vips, "<= 1.00");
  std::printf("%-44s %8.1f ms  %-36s %8.1f ms\n", "  per photo", ours / kPhotos * 1e3, "",
              vips / kPhotos * 1e3);
  Shell("rm -rf " + dir);
  return 0;
}
