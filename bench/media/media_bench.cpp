// Times the media functions beside the reference tools, in one run, on
// files made here and removed afterwards: ThumbnailMedia against
// vipsthumbnail, HashImage (perception hash) against tjbench's 1/8-scale
// decode, ReadAttrs against exiftool -fast, HashFile against openssl dgst.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/files.h"
#include "bench_util.h"
#include "media/attrs.h"
#include "media/hash.h"
#include "media/thumbnail.h"

namespace {

using quillet::bench::Clock;
using quillet::bench::Shell;
using quillet::bench::Since;

std::string Capture(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen(command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

double Seconds(const std::string& command) {
  const auto start = Clock::now();
  Shell(command);
  return Since(start);
}

void Row(const char* what, double ours, const char* unit, const char* reference, double theirs,
         double ratio, const char* target) {
  std::printf("%-26s %9.2f %-9s %-28s %9.2f %-9s %6.2f  %s\n", what, ours, unit, reference, theirs,
              unit, ratio, target);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const int kPhotos = 30;

  std::printf("making %d 12-megapixel JPEGs with EXIF and a 500 MB file in %s\n", kPhotos,
              dir.c_str());
  Shell("mkdir -p " + dir + "/ours " + dir + "/vips");
  const std::vector<std::string> photos =
      quillet::bench::MakeCameraPhotos(dir + "/photos", kPhotos);
  for (const std::string& p : photos)
    (void)quillet::ThumbnailMedia(p, "", {300});  // warm-up

  std::printf("\n%-26s %-19s %-38s %6s  %s\n", "", "quillet", "reference", "ratio", "target");

  // The machine may be busy with other work: each comparison alternates
  // ours and the reference and keeps the better of three rounds of each.
  //
  // Thumbnails: both decode, scale to the box and write a JPEG file.
  double vips = 1e9, ours_thumb = 1e9;
  for (int round = 0; round < 3; ++round) {
    vips = std::min(vips, Seconds("vipsthumbnail -s 300x300 -o " + dir + "/vips/%s.jpg " + dir +
                                  "/photos/*.jpg") /
                              kPhotos);
    const auto start = Clock::now();
    for (const std::string& p : photos) {
      const quillet::Result<quillet::Picture> t =
          quillet::ThumbnailMedia(p, dir + "/ours/" + quillet::BaseName(p), {300});
      if (!t.ok()) {
        std::fprintf(stderr, "%s\n", t.message().c_str());
        return 1;
      }
    }
    ours_thumb = std::min(ours_thumb, Since(start) / kPhotos);
  }
  Row("ThumbnailMedia, 300 box", ours_thumb * 1e3, "ms/photo", "vipsthumbnail -s 300x300",
      vips * 1e3, ours_thumb / vips, "<= 1.10");

  // Picture hash: a JPEG decoded at 1/8 scale, then 64 x 64 and the DCT;
  // tjbench decodes each file at 1/8 scale from memory, over and over, and
  // reports the mean. Per photo, the better of three means of each.
  double tj = 0, ours_hash = 0;
  for (const std::string& p : photos) {
    double best_tj = 1e9, best_ours = 1e9;
    for (int round = 0; round < 3; ++round) {
      const std::string out =
          Capture("tjbench " + p + " -scale 1/8 -benchtime 0.2 -warmup 0.05 -nowrite -rgb");
      const size_t at = out.find("Frame rate:");
      if (at == std::string::npos) {
        std::fprintf(stderr, "tjbench: %s\n", out.c_str());
        return 1;
      }
      best_tj = std::min(best_tj, 1.0 / std::strtod(out.c_str() + at + 11, nullptr));
      const int kRuns = 4;
      const auto start = Clock::now();
      for (int run = 0; run < kRuns; ++run) {
        if (!quillet::HashImage(p, quillet::kPerceptionHash).ok()) return 1;
      }
      best_ours = std::min(best_ours, Since(start) / kRuns);
    }
    tj += best_tj;
    ours_hash += best_ours;
  }
  tj /= kPhotos;
  ours_hash /= kPhotos;
  Row("HashImage, perception", ours_hash * 1e3, "ms/photo", "tjbench -scale 1/8", tj * 1e3,
      ours_hash / tj, "<= 1.25");

  // Attributes: exiftool is timed over the folder ten times in one call and
  // over one file; the difference is its cost per extra file.
  std::string folders;
  for (int i = 0; i < 10; ++i)
    folders += " " + dir + "/photos";
  double exif_all = 1e9, exif_one = 1e9;
  for (int round = 0; round < 3; ++round) {
    exif_all = std::min(exif_all, Seconds("exiftool -fast -q" + folders + " > /dev/null"));
    exif_one = std::min(exif_one, Seconds("exiftool -fast -q " + photos[0] + " > /dev/null"));
  }
  const double exif_per = (exif_all - exif_one) / (10 * kPhotos - 1);
  const int kRounds = 50;
  quillet::Attrs attrs;
  auto start = Clock::now();
  for (int round = 0; round < kRounds; ++round) {
    for (const std::string& p : photos) {
      if (!quillet::ReadAttrs(p, &attrs).ok()) return 1;
    }
  }
  const double ours_attrs = Since(start) / (kRounds * kPhotos);
  Row("ReadAttrs", ours_attrs * 1e3, "ms/photo", "exiftool -fast, extra file", exif_per * 1e3,
      ours_attrs / exif_per, "< 1 ms");
  std::printf("%-26s %9s %-9s %-28s %9.2f ms/photo (%d in %.2f s)\n", "", "", "",
              "exiftool -fast, whole run", exif_all / (10 * kPhotos) * 1e3, 10 * kPhotos, exif_all);

  // File digest over 500 MB in the page cache.
  const std::string big = dir + "/big.mp4";
  {
    std::ofstream out(big, std::ios::binary);
    std::vector<uint64_t> block(1 << 17);  // 1 MiB
    std::mt19937_64 random(1);
    for (int mb = 0; mb < 500; ++mb) {
      for (uint64_t& v : block)
        v = random();
      out.write(reinterpret_cast<const char*>(block.data()), 1 << 20);
    }
  }
  Shell("cat " + big + " > /dev/null");
  double ours_md5 = 1e9, openssl = 1e9;
  for (int round = 0; round < 2; ++round) {
    start = Clock::now();
    if (!quillet::HashFile(big).ok()) return 1;
    ours_md5 = std::min(ours_md5, Since(start));
    openssl = std::min(openssl, Seconds("openssl dgst -md5 " + big + " > /dev/null"));
  }
  Row("HashFile, 500 MB", 500 / ours_md5, "MB/s", "openssl dgst -md5", 500 / openssl,
      openssl / ours_md5, ">= 0.90 of it");

  Shell("rm -rf " + dir);
  return 0;
}
