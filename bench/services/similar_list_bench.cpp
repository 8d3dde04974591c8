// ListSimilarMedias end to end: page 1 (which lists every photo, finds the
// look-alikes and keeps the list) over a library of N photos (default
// 100,000) in a SQLite file, beside the sqlite3 program reading the same
// rows, measured in the same run.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include "base/files.h"
#include "base/startup.h"
#include "bench_util.h"
#include "data/data_svc.h"
#include "data/db.h"
#include "services/media_svc.h"
#include "services/similar.h"

namespace {

using namespace quillet;

using bench::Since;

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100'000;
  char tmpl[] = "/tmp/quillet-similar-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const AppContext context = ContextFor(dir + "/bench");  // the database file in the temp folder
  auto db = OpenDatabase(context);
  if (!db.ok()) {
    std::fprintf(stderr, "%s\n", db.message().c_str());
    return 1;
  }
  const HtpClient no_location_service(HtpOptions{});
  auto settings = std::make_unique<SettingSvc>(NewDataSvc<Setting>("olvan:settings", **db, Ids()));
  MediaSvc media(NewDataSvc<Media>("olvan:medias", **db, Ids()), *settings, &no_location_service);

  // Groups of near-copies among random pictures, as a family library has.
  std::mt19937_64 rng(7);
  Refs<Media> batch;
  uint64_t base = rng();
  for (int i = 0; i < n; ++i) {
    auto m = std::make_shared<Media>();
    m->Type = "Image";
    m->Dir = "2021/05";
    m->FileHash = std::to_string(i);
    m->Name = m->FileHash + ".jpg";
    char taken[32];
    std::snprintf(taken, sizeof taken, "20%02d-%02d-%02d %02d:%02d:%02d", i % 20, 1 + i % 12,
                  1 + i % 28, i % 24, i % 60, (i / 60) % 60);
    m->DatetimeOriginal = taken;
    if (i % 10 == 0) base = rng();
    m->ImageHash.value = i % 3 == 0 ? rng() : base ^ (uint64_t{1} << (rng() % 64));
    batch.push_back(m);
    if (batch.size() == 1000 || i + 1 == n) {
      if (Status s = media.data().Save(batch); !s.ok()) {
        std::fprintf(stderr, "%s\n", s.message().c_str());
        return 1;
      }
      batch.clear();
    }
  }

  // The library as a start of the program finds it: the fresh rows moved
  // out of the write-ahead log into the database file.
  if (auto done = media.data().session().Exec("PRAGMA wal_checkpoint(TRUNCATE)", {}); !done.ok()) {
    std::fprintf(stderr, "%s\n", done.message().c_str());
  }

  auto start = std::chrono::steady_clock::now();
  auto page = media.ListSimilarMedias(1, 30, 10);
  const double ours = Since(start);
  if (!page.ok()) {
    std::fprintf(stderr, "%s\n", page.message().c_str());
    return 1;
  }

  // Page 1 again, as a user who changes the threshold does.
  start = std::chrono::steady_clock::now();
  auto again = media.ListSimilarMedias(1, 30, 10);
  const double second = Since(start);

  // Where the time goes: reading the photos, and finding their look-alikes.
  start = std::chrono::steady_clock::now();
  auto photos = media.data().List(
      Args().Where("type = ?", std::string("Image")).OrderBy(Quote("datetime_original") + " desc"));
  const double reading = Since(start);
  std::vector<uint64_t> hashes;
  for (const auto& m : photos->rows)
    hashes.push_back(m->ImageHash.value);
  start = std::chrono::steady_clock::now();
  const size_t alike = SimilarOrder(hashes, 10).size();
  const double finding = Since(start);
  start = std::chrono::steady_clock::now();
  const size_t groups = SimilarGroups(hashes, 10).size();
  const double grouping = Since(start);

  start = std::chrono::steady_clock::now();
  const std::string command = "sqlite3 '" + dir +
                              "/bench.db' \"SELECT * FROM media WHERE type = "
                              "'Image' ORDER BY datetime_original desc\" > /dev/null";
  const int rc = std::system(command.c_str());
  const double reference = Since(start);

  std::printf("%-44s %10s\n", "look-alikes, page 1 of 30", "seconds");
  std::printf("%-44s %10.3f   (%lld look-alikes of %d photos)\n",
              "ListSimilarMedias (threshold 10)", ours, static_cast<long long>(page->count), n);
  std::printf("%-44s %10.3f\n", "ListSimilarMedias again", second);
  std::printf("%-44s %10.3f\n", "  of which: reading the photos", reading);
  std::printf("%-44s %10.3f   (%zu)\n", "  of which: finding the look-alikes", finding, alike);
  std::printf("%-44s %10.3f   (%zu groups)\n", "  of which: grouping them", grouping, groups);
  std::printf("%-44s %10.3f%s\n", "sqlite3 reading the same rows (reference)", reference,
              rc == 0 ? "" : "   (sqlite3 failed)");
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
  return 0;
}
