// Times HEIC thumbnails as the Photo screen asks for them (a 548 px box)
// beside vipsthumbnail -s 548 on the same files in the same run: 30
// twelve-megapixel (4032 x 3024) HEIC photos from varied ffmpeg test
// patterns under grain, encoded by vips, made once and kept in
// $QUILLET_BENCH_CACHE (default /var/tmp/quillet-bench).
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/files.h"
#include "bench_util.h"
#include "media/thumbnail.h"

namespace {

using quillet::bench::Clock;
using quillet::bench::Shell;
using quillet::bench::Since;

constexpr int kPhotos = 30;
constexpr int kRounds = 3;
constexpr int kBox = 548;

// Patterns of different content, so that the photos do not all compress
// alike: each is taken at another frame and hue.
const char* const kPatterns[] = {
    "testsrc2=size=4032x3024:rate=25",
    "smptehdbars=size=4032x3024:rate=25",
    "mandelbrot=size=4032x3024:rate=25",
    "cellauto=size=4032x3024:rate=25:rule=110",
    "life=size=4032x3024:rate=25:mold=10:ratio=0.3",
    "gradients=size=4032x3024:rate=25:nb_colors=5",
    "sierpinski=size=4032x3024:rate=25",
    "rgbtestsrc=size=4032x3024:rate=25",
    "colorspectrum=size=4032x3024:rate=25:type=all",
    "yuvtestsrc=size=4032x3024:rate=25",
};
constexpr int kPatternCount = sizeof kPatterns / sizeof kPatterns[0];

std::string PhotoName(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "img%02d.heic", i);
  return name;
}

// The cached photos, made when the folder has no mark of a finished set.
std::vector<std::string> CachedPhotos(const std::string& folder) {
  const std::string done = folder + "/done";
  if (!quillet::Exist(done)) {
    std::printf("making %d 12-megapixel HEIC photos in %s (once)\n", kPhotos, folder.c_str());
    Shell("rm -rf " + folder + " && mkdir -p " + folder);
    for (int i = 1; i <= kPhotos; ++i) {
      const std::string pattern = kPatterns[(i - 1) % kPatternCount];
      const std::string png = folder + "/frame.png";
      Shell("ffmpeg -v error -y -f lavfi -i '" + pattern +
            ",noise=alls=8:allf=t,hue=h=" + std::to_string(i * 37 % 360) + "' -vf 'select=eq(n\\," +
            std::to_string(i * 3) + ")' -frames:v 1 " + png);
      Shell("vips copy " + png + " '" + folder + "/" + PhotoName(i) + "[compression=hevc,Q=50]'");
      Shell("rm " + png);
    }
    Shell("touch " + done);
  }
  std::vector<std::string> photos;
  for (int i = 1; i <= kPhotos; ++i)
    photos.push_back(folder + "/" + PhotoName(i));
  Shell("cat " + folder + "/*.heic > /dev/null");
  return photos;
}

double Seconds(const std::string& command) {
  const auto start = Clock::now();
  Shell(command);
  return Since(start);
}

}  // namespace

int main() {
  const char* cache_env = std::getenv("QUILLET_BENCH_CACHE");
  const std::string cache =
      cache_env != nullptr && *cache_env != '\0' ? cache_env : "/var/tmp/quillet-bench";
  const std::vector<std::string> photos = CachedPhotos(cache + "/heic-30-4032x3024");
  struct stat st {};
  off_t bytes = 0;
  for (const std::string& p : photos) {
    if (::stat(p.c_str(), &st) == 0) bytes += st.st_size;
  }
  std::printf("%d HEIC photos of 4032 x 3024, %.1f MB on average\n", kPhotos,
              static_cast<double>(bytes) / kPhotos / 1e6);

  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  Shell("mkdir -p " + dir + "/ours " + dir + "/vips");
  for (const std::string& p : {photos.front(), photos.back()})
    (void)quillet::ThumbnailMedia(p, "", {kBox, kBox});  // warm-up

  // The machine may be busy with other work: the rounds alternate ours and
  // vipsthumbnail, and each keeps its best. Both decode, scale to the box
  // and write a JPEG file.
  double ours = 1e9;
  double vips = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const auto start = Clock::now();
    for (const std::string& p : photos) {
      const quillet::Result<quillet::Picture> t =
          quillet::ThumbnailMedia(p, dir + "/ours/" + quillet::BaseName(p) + ".jpg", {kBox, kBox});
      if (!t.ok()) {
        std::fprintf(stderr, "%s\n", t.message().c_str());
        return 1;
      }
    }
    ours = std::min(ours, Since(start) / kPhotos);
    vips = std::min(vips, Seconds("vipsthumbnail -s " + std::to_string(kBox) + " -o " + dir +
                                  "/vips/%s.jpg " + cache + "/heic-30-4032x3024/*.heic") /
                              kPhotos);
  }
  std::printf("\n%-28s %12s %12s %8s\n", "548 px thumbnail of a HEIC", "quillet", "vipsthumbnail",
              "ratio");
  std::printf("%-28s %9.1f ms %10.1f ms %8.2f\n", "per photo, best of 3 rounds", ours * 1e3,
              vips * 1e3, ours / vips);
  Shell("rm -rf " + dir);
  return 0;
}
