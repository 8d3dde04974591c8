// Helpers shared by the benchmark programs: timing, running a command line
// of our own, and camera-like photos to work on. Main thread only.
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quillet::bench {

using Clock = std::chrono::steady_clock;

inline double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

/// Runs a command line made of our own file names (no outside input);
/// ends the program when it fails.
inline void Shell(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

/// `count` twelve-megapixel JPEGs img01.jpg, img02.jpg, ... in `folder`,
/// made and then read once so that they lie in the page cache. A moving
/// test picture under grain: every photo differs, and the grain makes the
/// files as large as a camera's (about 3 MB), with a camera's EXIF.
inline std::vector<std::string> MakeCameraPhotos(const std::string& folder, int count) {
  Shell("mkdir -p " + folder);
  Shell(
      "ffmpeg -v error -y -f lavfi -i 'testsrc2=size=4000x3000:rate=1,noise=alls=10:allf=t' "
      "-frames:v " +
      std::to_string(count) + " -q:v 3 " + folder + "/img%02d.jpg");
  Shell(
      "exiftool -q -q -overwrite_original -Make=Canon '-Model=EOS R' -Orientation#=1 "
      "-ExposureTime=1/200 -FNumber=2.8 -ISO=200 -FocalLength=50 "
      "'-DateTimeOriginal=2021:05:01 12:34:56' -GPSLatitude=22.5431 -GPSLatitudeRef=N "
      "-GPSLongitude=114.0579 -GPSLongitudeRef=E -ExifImageWidth=4000 -ExifImageHeight=3000 " +
      folder);
  Shell("cat " + folder + "/*.jpg > /dev/null");
  std::vector<std::string> photos;
  for (int i = 1; i <= count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/img%02d.jpg", i);
    photos.push_back(folder + name);
  }
  return photos;
}

}  // namespace quillet::bench
