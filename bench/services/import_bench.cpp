// Times ImportMedia over a folder of generated twelve-megapixel JPEGs on 20
// workers into a SQLite library: photos per second and peak memory, beside
// what its parts (digest, attributes, picture hash, move) cost alone on the
// same folder, and again into a library that already holds many records;
// the records part alone and the JPEG decoder as a program show the rest.
// Each phase runs in a child process of its own, so that its peak memory and
// CPU time are its own; everything is made in a temporary folder and removed
// at the end.
//
//   bench_import [photos=1000] [records=100000] [rounds=2]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/files.h"
#include "base/glob.h"
#include "base/layout.h"
#include "base/log.h"
#include "base/pool.h"
#include "base/text.h"
#include "bench_util.h"
#include "data/data_svc.h"
#include "data/db.h"
#include "media/attrs.h"
#include "media/hash.h"
#include "records/media.h"
#include "records/setting.h"
#include "services/media_index.h"
#include "services/media_svc.h"
#include "services/setting_svc.h"

namespace {

namespace fs = std::filesystem;
using quillet::Status;
using quillet::bench::Clock;
using quillet::bench::Since;

constexpr int kWorkers = 20;
constexpr int kSeeds = 4;  // distinct pictures; every file is one of them with its own date

// The temporary folder, which the parent removes also when it fails.
std::string g_dir;
pid_t g_parent = 0;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "bench_import: %s\n", what.c_str());
  std::fflush(stderr);
  if (::getpid() == g_parent && !g_dir.empty()) {
    std::error_code ignored;
    fs::remove_all(g_dir, ignored);
  }
  ::_exit(1);
}

// Runs a command line made of our own file names (no outside input).
void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) Die("failed: " + command);
}

// What a phase reports to the parent.
struct Figures {
  double seconds = 0;
  int64_t done = 0;    // items that succeeded
  int64_t errors = 0;  // items that failed
  int64_t records = 0;
  int64_t left = 0;  // media files left in the source folder
};

struct Phase {
  Figures figures;
  double peak_mb = 0;      // the child's peak resident size
  double cpu_seconds = 0;  // the child's user and system time
};

// Runs `work` in a child process and answers its figures and peak memory.
// The parent stays single-threaded, so forking it is safe.
Phase RunApart(const std::function<Figures()>& work) {
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (::pipe(fds) != 0) Die("pipe");
  const pid_t pid = ::fork();
  if (pid < 0) Die("fork");
  if (pid == 0) {
    ::close(fds[0]);
    std::vector<std::unique_ptr<quillet::LogSink>> sinks;
    sinks.push_back(std::make_unique<quillet::StreamSink>(quillet::LogLevel::kError, 2));
    quillet::InstallLogger(std::make_unique<quillet::Logger>(std::move(sinks)));
    const Figures f = work();
    const bool sent = ::write(fds[1], &f, sizeof f) == static_cast<ssize_t>(sizeof f);
    ::_exit(sent ? 0 : 1);
  }
  ::close(fds[1]);
  Phase phase;
  const bool got = ::read(fds[0], &phase.figures, sizeof phase.figures) ==
                   static_cast<ssize_t>(sizeof phase.figures);
  ::close(fds[0]);
  int status = 0;
  struct rusage usage {};
  if (::wait4(pid, &status, 0, &usage) != pid || !got || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Die("a phase failed");
  }
  phase.peak_mb = usage.ru_maxrss / 1024.0;  // kilobytes on Linux
  const auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  phase.cpu_seconds = secs(usage.ru_utime) + secs(usage.ru_stime);
  return phase;
}

// Runs `work` on every item on the workers; the time counts from `start`.
template <class T>
Figures ForEachItem(const std::vector<T>& items, const std::function<Status(const T&)>& work,
                    Clock::time_point start) {
  std::atomic<int64_t> done{0}, errors{0};
  quillet::ForFunc<T>(
      items,
      [&](const T& item) {
        Status s = work(item);
        ++(s.ok() ? done : errors);
        return s;
      },
      nullptr, kWorkers);
  Figures f;
  f.seconds = Since(start);
  f.done = done;
  f.errors = errors;
  return f;
}

// Runs `work` on every file of `dir` on the workers and times it, the
// search for the files included.
Figures ForEachFile(const std::string& dir, const std::function<Status(const std::string&)>& work) {
  const auto start = Clock::now();
  return ForEachItem<std::string>(quillet::LibraryFiles(dir), work, start);
}

// "YYYY-MM-DD hh:mm:ss" of `seconds` after 2020-01-01 00:00:00.
std::string DateAfter(int64_t seconds) {
  const time_t t = 1577836800 + seconds;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

// A few distinct 4000x3000 pictures (gradients and waves under a fine
// grain, about 3 MB each at quality 90) with a camera's EXIF block, then
// `n` files that are copies of them, each with its own DateTimeOriginal,
// so each has its own bytes and digest, in <dir>/master; and a tiny JPEG,
// <dir>/tiny.jpg.
Figures MakePhotos(const std::string& dir, int n) {
  const auto start = Clock::now();
  const std::string seeds = dir + "/seeds", out = dir + "/master";
  Shell("mkdir -p " + seeds + " " + out);
  // Each step a vips command in the seeds folder, on its .v files.
  const auto in_seeds = [&](const std::string& steps) { Shell("cd " + seeds + " && " + steps); };
  in_seeds(
      "vips xyz xy.v 4000 3000 && vips extract_band xy.v x.v 0 && vips extract_band xy.v y.v 1 "
      "&& vips linear x.v r.v 0.06375 0 && vips linear y.v g.v 0.085 0");
  for (int k = 0; k < kSeeds; ++k) {
    // Waves of their own frequencies and level in blue, and grain of its
    // own strength over all three bands.
    const std::string waves =
        "--hfreq " + std::to_string(2 + k) + " --vfreq " + std::to_string(1 + 2 * k);
    const std::string level = std::to_string(100 + 20 * k);
    const std::string grain = "--mean 0 --sigma " + std::to_string(4 + k);
    in_seeds("vips sines s.v 4000 3000 " + waves + " && vips linear s.v b.v 100 " + level +
             " && vips gaussnoise n.v 4000 3000 " + grain +
             " && vips add r.v n.v rn.v && vips add g.v n.v gn.v && vips add b.v n.v bn.v"
             " && vips bandjoin 'rn.v gn.v bn.v' rgb.v && vips cast rgb.v rgb8.v uchar"
             " && vips jpegsave rgb8.v seed" +
             std::to_string(k) + ".jpg --Q 90");
  }
  in_seeds("vips black tiny.v 16 16 && vips jpegsave tiny.v ../tiny.jpg && rm -f *.v");
  Shell(
      "exiftool -q -q -overwrite_original -Make=Canon '-Model=EOS R' -Orientation#=1 "
      "-ExposureTime=1/200 -FNumber=2.8 -ISO=200 -FocalLength=50 "
      "'-DateTimeOriginal=2021:05:01 12:34:56' -GPSLatitude=22.5430966666 -GPSLatitudeRef=N "
      "-GPSLongitude=114.0579 -GPSLongitudeRef=E -ExifImageWidth=4000 -ExifImageHeight=3000 " +
      seeds);
  std::vector<int> items(n);
  for (int i = 0; i < n; ++i)
    items[i] = i;
  std::atomic<int64_t> errors{0};
  quillet::ForFunc<int>(
      items,
      [&](const int& i) {
        char name[32];
        std::snprintf(name, sizeof name, "IMG_%05d.jpg", i);
        // Seven hours and a second apart: a few hundred days, many folders.
        Status s = quillet::WriteAttrs(seeds + "/seed" + std::to_string(i % kSeeds) + ".jpg",
                                       quillet::JoinPath(out, name),
                                       {{"DateTimeOriginal", DateAfter(i * 25201LL)}});
        if (!s.ok()) ++errors;
        return s;
      },
      nullptr, kWorkers);
  fs::remove_all(seeds);
  Figures f;
  f.seconds = Since(start);
  f.done = n - errors;
  f.errors = errors;
  return f;
}

// The master folder as another folder of hard links: the same bytes, in
// the page cache already, for the next phase to consume.
void Stage(const std::string& master, const std::string& dir) {
  fs::create_directories(dir);
  for (const auto& e : fs::directory_iterator(master)) {
    const fs::path to = fs::path(dir) / e.path().filename();
    if (::link(e.path().c_str(), to.c_str()) != 0) Die("link " + to.string());
  }
}

std::unique_ptr<quillet::Db> OpenLibrary(const std::string& file) {
  quillet::DbAddress a;
  a.sqlite_file = file;
  auto db = quillet::Db::Open(a, quillet::LogLevel::kError);
  if (!db.ok()) Die(db.message());
  if (auto r = (*db)->Exec("PRAGMA journal_mode=WAL"); !r.ok()) Die(r.message());
  // The configuration's defaults: no idle connections kept, no limit.
  (*db)->SetPool(quillet::PoolSettings{.max_idle = 0, .max_open = 0});
  return std::move(db).value();
}

// A settings service whose storage folder is `storage`.
quillet::SettingSvc LibrarySettings(quillet::Db& db, const std::string& storage) {
  quillet::SettingSvc settings(
      quillet::NewDataSvc<quillet::Setting>("olvan:settings", db, quillet::Ids()));
  quillet::Setting s = settings.GetSetting();
  if (s.StorageDir != storage) {
    s.StorageDir = storage;
    if (Status st = settings.SaveSetting(s); !st.ok()) Die(st.message());
  }
  return settings;
}

// Imports every media file below `source` as the import of a folder does.
Figures Import(const std::string& db_file, const std::string& storage, const std::string& source) {
  auto db = OpenLibrary(db_file);
  const quillet::SettingSvc settings = LibrarySettings(*db, storage);
  const quillet::HtpClient no_location_service(quillet::HtpOptions{});
  const quillet::MediaSvc medias(
      quillet::NewDataSvc<quillet::Media>("olvan:medias", *db, quillet::Ids()), settings,
      &no_location_service);
  Figures f = ForEachFile(source, [&](const std::string& p) {
    quillet::Imported got = medias.ImportMedia(p);
    return got.error.ok() && got.media == nullptr ? Status::Error("no record") : got.error;
  });
  auto count = medias.data().Count();
  f.records = count.ok() ? *count : -1;
  f.left = static_cast<int64_t>(quillet::LibraryFiles(source).size());
  return f;
}

std::string Hex128(std::mt19937_64& rng) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(rng()),
                static_cast<unsigned long long>(rng()));
  return buf;
}

// A record as an import of a dated photo makes it.
std::shared_ptr<quillet::Media> PhotoRecord(int64_t i, const std::string& digest) {
  auto m = std::make_shared<quillet::Media>();
  const std::string date = DateAfter(-i * 3600);
  const std::string stamp = date.substr(0, 4) + date.substr(5, 2) + date.substr(8, 2) +
                            date.substr(11, 2) + date.substr(14, 2) + date.substr(17, 2);
  m->Dir = date.substr(0, 4) + "/" + date.substr(5, 2);
  m->Name = stamp + "_" + digest + ".jpg";
  m->Type = "Image";
  m->Size = 3000000 + i;
  m->ModificationTime = date;
  m->Make = "Canon";
  m->Model = "EOS R";
  m->Width = "4000";
  m->Height = "3000";
  m->Orientation = "1";
  m->DatetimeOriginal = date;
  m->IsoSpeedRatings = "200";
  m->FocalLength = "50.0 mm";
  m->FNumber = "f/2.8";
  m->ExposureTime = "1/200 sec";
  m->Lat = "22.543097";
  m->Lon = "114.057900";
  m->ImageHash.value = 0x9c3e61a5f00d1234ULL ^ static_cast<uint64_t>(i);
  m->FileHash = digest;
  return m;
}

// Fills a new library with `n` records of distinct digests, saved in lists.
Figures Populate(const std::string& db_file, const std::string& storage, int64_t n) {
  const auto start = Clock::now();
  auto db = OpenLibrary(db_file);
  (void)LibrarySettings(*db, storage);
  const auto data = quillet::NewDataSvc<quillet::Media>("olvan:medias", *db, quillet::Ids());
  std::mt19937_64 rng(42);
  constexpr int64_t kBatch = 500;
  for (int64_t i = 0; i < n; i += kBatch) {
    quillet::Refs<quillet::Media> batch;
    for (int64_t j = i; j < std::min(n, i + kBatch); ++j)
      batch.push_back(PhotoRecord(j, Hex128(rng)));
    if (Status s = data.Save(batch); !s.ok()) Die(s.message());
  }
  // What the program keeps beside the table, as its first start with these
  // records would make it, so that the imports keep it up to date.
  const quillet::MediaIndexes made = quillet::PrepareMediaIndexes(*db);
  if (!made.groups || !made.search || !made.changes) Die("the library's indexes were not made");
  Figures f;
  f.seconds = Since(start);
  auto count = data.Count();
  f.records = count.ok() ? *count : -1;
  if (auto r = db->Exec("PRAGMA wal_checkpoint(TRUNCATE)"); !r.ok()) Die(r.message());
  return f;
}

// The records part of an import alone: the settings read, the digest
// lookup and the insert of a new record, with no file touched.
Figures Records(const std::string& db_file, const std::string& storage, int n) {
  auto db = OpenLibrary(db_file);
  const quillet::SettingSvc settings = LibrarySettings(*db, storage);
  const auto data = quillet::NewDataSvc<quillet::Media>("olvan:medias", *db, quillet::Ids());
  std::mt19937_64 rng(7);
  std::vector<std::string> digests(n);
  for (std::string& d : digests)
    d = Hex128(rng);
  std::vector<int> items(n);
  for (int i = 0; i < n; ++i)
    items[i] = i;
  return ForEachItem<int>(
      items,
      [&](const int& i) {
        const quillet::Setting s = settings.GetSetting();
        auto known = data.Get(quillet::Cond("file_hash = ?", digests[i]));
        Status st = !known.ok()         ? known.status()
                    : *known != nullptr ? Status::Error("unexpected duplicate")
                                        : data.Save(PhotoRecord(i, digests[i]));
        if (s.StorageDir.empty()) st = Status::Error("no storage folder");
        return st;
      },
      Clock::now());
}

void CopyDb(const std::string& from, const std::string& to) {
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  if (fs::exists(from + "-wal")) {
    fs::copy_file(from + "-wal", to + "-wal", fs::copy_options::overwrite_existing);
  }
}

void RemoveDb(const std::string& file) {
  for (const char* tail : {"", "-wal", "-shm"})
    fs::remove(file + tail);
}

// The best of a phase's rounds: the shortest time and the least CPU time
// (the machine is shared), and the highest peak memory.
struct Best {
  double seconds = 1e300;
  double cpu_seconds = 1e300;
  double peak_mb = 0;
  void Add(const Phase& p) {
    seconds = std::min(seconds, p.figures.seconds);
    cpu_seconds = std::min(cpu_seconds, p.cpu_seconds);
    peak_mb = std::max(peak_mb, p.peak_mb);
  }
};

void Row(const char* what, const Best& b, int n) {
  std::printf("%-44s %9.2f %10.1f %9.2f %9.2f %9.0f\n", what, b.seconds, n / b.seconds,
              b.seconds / n * 1e3, b.cpu_seconds / n * 1e3, b.peak_mb);
}

void CheckImport(const Phase& p, int n, int64_t records_before) {
  const Figures& f = p.figures;
  if (f.errors != 0 || f.done != n || f.records != records_before + n || f.left != 0) {
    Die("import: " + std::to_string(f.done) + " imported, " + std::to_string(f.errors) +
        " errors, " + std::to_string(f.records) + " records, " + std::to_string(f.left) +
        " files left");
  }
}

void CheckAll(const char* what, const Phase& p, int n) {
  if (p.figures.errors != 0 || p.figures.done != n) {
    Die(std::string(what) + ": " + std::to_string(p.figures.errors) + " errors of " +
        std::to_string(n));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 1000;
  const int64_t prefill = argc > 2 ? std::atoll(argv[2]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 2;
  if (n <= 0 || prefill <= 0 || rounds <= 0) {
    std::fprintf(stderr, "usage: bench_import [photos=1000] [records=100000] [rounds=2]\n");
    return 2;
  }
  char tmpl[] = "/tmp/quillet-import-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) Die("mkdtemp");
  const std::string dir = tmpl;
  g_dir = dir;
  g_parent = ::getpid();
  const std::string master = dir + "/master", source = dir + "/source";

  std::printf("making %d 12-megapixel JPEGs with EXIF (%d distinct pictures) in %s\n", n, kSeeds,
              dir.c_str());
  const Phase made = RunApart([&] { return MakePhotos(dir, n); });
  CheckAll("making the photos", made, n);
  uintmax_t bytes = 0;
  for (const auto& e : fs::directory_iterator(master))
    bytes += e.file_size();
  std::printf("%d files, %.0f MB, %.2f MB each, made in %.1f s\n", n, bytes / 1e6, bytes / 1e6 / n,
              made.figures.seconds);
  std::printf("filling a library with %lld records\n", static_cast<long long>(prefill));
  const std::string full = dir + "/full.db";
  const Phase filled = RunApart([&] { return Populate(full, dir + "/library", prefill); });
  if (filled.figures.records != prefill) Die("the library holds too few records");
  std::printf("%lld records saved in %.1f s\n", static_cast<long long>(prefill),
              filled.figures.seconds);

  // The machine may be busy with other work: every phase runs `rounds`
  // times, interleaved with the others, and the best time of each counts.
  const char* kParts[] = {"digest (HashFile)", "attributes (ReadAttrs)",
                          "picture hash (HashImage, perception)", "move (MoveFile)"};
  Best parts[4], empty, filledlib, records, records_filled, decoder, digester;
  for (int round = 1; round <= rounds; ++round) {
    std::printf("round %d of %d\n", round, rounds);
    for (int part = 0; part < 4; ++part) {
      Stage(master, source);
      const std::string moved = dir + "/moved";
      const Phase p = RunApart([&] {
        return ForEachFile(source, [&](const std::string& path) -> Status {
          switch (part) {
            case 0:
              return quillet::HashFile(path).status();
            case 1: {
              quillet::Attrs attrs;
              return quillet::ReadAttrs(path, &attrs);
            }
            case 2:
              return quillet::HashImage(path, quillet::kPerceptionHash).status();
            default:
              return quillet::MoveFile(path, quillet::JoinPath(moved, quillet::BaseName(path)));
          }
        });
      });
      CheckAll(kParts[part], p, n);
      parts[part].Add(p);
      fs::remove_all(source);
      fs::remove_all(moved);
    }

    // Alternate which library goes first, so that neither always follows
    // the same phase.
    for (const bool prefilled : {round % 2 == 0, round % 2 != 0}) {
      const std::string lib = dir + "/lib.db", storage = dir + "/library";
      if (prefilled) CopyDb(full, lib);
      Stage(master, source);
      // Photos at rest, as in a folder the user points at: not changed in
      // the last seconds, as a file still being written would be.
      std::this_thread::sleep_for(std::chrono::milliseconds(3500));
      const Phase p = RunApart([&] { return Import(lib, storage, source); });
      CheckImport(p, n, prefilled ? prefill : 0);
      (prefilled ? filledlib : empty).Add(p);
      std::printf("  import into %s library: %.2f s, %.0f MB\n",
                  prefilled ? "a filled" : "an empty", p.figures.seconds, p.peak_mb);
      fs::remove_all(source);
      fs::remove_all(storage);
      RemoveDb(lib);
    }

    for (const bool prefilled : {false, true}) {
      const std::string lib = dir + "/records.db";
      if (prefilled) CopyDb(full, lib);
      const Phase p = RunApart([&] { return Records(lib, dir + "/library", n); });
      CheckAll("records", p, n);
      (prefilled ? records_filled : records).Add(p);
      RemoveDb(lib);
    }

    // A program run on each photo, one file at a time on both cores, its
    // start-up measured on as many tiny files and taken off: the decoder
    // alone (what a picture hash cannot go below), and an MD5 of each file
    // (with the decoder, the least work a photo needs).
    const auto per_file = [&](const std::string& command) {
      const auto run = [&](const std::string& list) {
        return RunApart([&] {
          const auto start = Clock::now();
          Shell(list + " | xargs -P 2 -I @ " + command);
          Figures f;
          f.seconds = Since(start);
          f.done = n;
          return f;
        });
      };
      Phase photos = run("ls " + master + "/*.jpg");
      const Phase tiny = run("yes " + dir + "/tiny.jpg | head -n " + std::to_string(n));
      photos.figures.seconds -= tiny.figures.seconds;
      photos.cpu_seconds -= tiny.cpu_seconds;
      return photos;
    };
    decoder.Add(per_file("djpeg -scale 1/8 -outfile /dev/null @"));
    digester.Add(per_file("md5sum @ >/dev/null"));
  }
  fs::remove_all(dir);

  std::printf("\n%d photos, %d workers, %ld cores; best of %d rounds\n", n, kWorkers,
              ::sysconf(_SC_NPROCESSORS_ONLN), rounds);
  std::printf("%-44s %9s %10s %9s %9s %9s\n", "", "seconds", "photos/s", "ms/photo", "CPU ms",
              "peak MB");
  Best sum;
  sum.seconds = sum.cpu_seconds = 0;
  for (int part = 0; part < 4; ++part) {
    Row(kParts[part], parts[part], n);
    sum.seconds += parts[part].seconds;
    sum.cpu_seconds += parts[part].cpu_seconds;
    sum.peak_mb = std::max(sum.peak_mb, parts[part].peak_mb);
  }
  Row("sum of the four parts alone", sum, n);
  Row("import (ImportMedia), empty library", empty, n);
  char label[64];
  std::snprintf(label, sizeof label, "import, library of %lld records",
                static_cast<long long>(prefill));
  Row(label, filledlib, n);
  Row("records alone (setting, lookup, insert)", records, n);
  Row("records alone, filled library", records_filled, n);
  Row("reference: djpeg -scale 1/8, less start-up", decoder, n);
  Row("reference: md5sum, less start-up", digester, n);
  std::printf("\n");

  const double rate = n / empty.seconds;
  const double peak = std::max(empty.peak_mb, filledlib.peak_mb);
  const double cores = static_cast<double>(::sysconf(_SC_NPROCESSORS_ONLN));
  std::printf("import beyond the sum of its parts: %+.1f %% in time, %+.1f %% in CPU time\n",
              (empty.seconds / sum.seconds - 1) * 100,
              (empty.cpu_seconds / sum.cpu_seconds - 1) * 100);
  // Other work on the machine lengthens the times but hardly the CPU
  // times: what the import would do with every core to itself.
  std::printf("the import had %.2f of %.0f cores; with all of them at most %.1f photos/s\n",
              empty.cpu_seconds / empty.seconds, cores, cores * n / empty.cpu_seconds);
  std::printf("filled library against empty: %+.1f %% in time, %+.1f %% in CPU time\n\n",
              (filledlib.seconds / empty.seconds - 1) * 100,
              (filledlib.cpu_seconds / empty.cpu_seconds - 1) * 100);
  const double slowdown = (filledlib.seconds / empty.seconds - 1) * 100;
  std::printf("%-44s %9.1f   target >= 40     %s\n", "photos per second, empty library", rate,
              rate >= 40 ? "met" : "MISSED");
  std::printf("%-44s %9.0f   target < 500     %s\n", "peak memory of an import, MB", peak,
              peak < 500 ? "met" : "MISSED");
  std::printf("%-44s %+9.1f   target <= +10 %%  %s\n", "slowdown with the filled library, %",
              slowdown, slowdown <= 10 ? "met" : "MISSED");
  const double floor = decoder.cpu_seconds + digester.cpu_seconds;
  const double against = empty.cpu_seconds / floor;
  std::printf("%-44s %9.2f   target <= 1.10   %s (%.1f against %.1f ms)\n",
              "import CPU against djpeg + md5sum", against, against <= 1.10 ? "met" : "MISSED",
              empty.cpu_seconds / n * 1e3, floor / n * 1e3);
  return 0;
}
