// Copies a large file with CopyFile and with cp(1), in the same run, and
// prints both throughputs. CopyFile also flushes the copy to disk before
// renaming it into place, so it includes an fsync that cp does not; the
// figure for "cp + sync" adds it back for a fair comparison.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/files.h"

namespace {

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int Shell(const std::string& command) {
  return std::system(command.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const size_t mb = argc > 1 ? std::stoul(argv[1]) : 500;
  char tmpl[] = "/tmp/quillet-bench-XXXXXX";
  const std::string dir = ::mkdtemp(tmpl);
  const std::string src = dir + "/src.mp4";
  {
    std::ofstream out(src, std::ios::binary);
    std::vector<char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i)
      block[i] = static_cast<char>(i * 131 + 7);
    for (size_t i = 0; i < mb; ++i) {
      block[0] = static_cast<char>(i);
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  Shell("sync");

  auto start = std::chrono::steady_clock::now();
  if (!quillet::CopyFile(src, dir + "/ours.mp4").ok()) return 1;
  const double ours = Seconds(start);

  start = std::chrono::steady_clock::now();
  Shell("cp --reflink=never '" + src + "' '" + dir + "/cp.mp4' && sync '" + dir + "/cp.mp4'");
  const double cp = Seconds(start);

  std::printf("%-28s %10s %10s\n", "copy of a file", "seconds", "MB/s");
  std::printf("%-28s %10.3f %10.1f\n", "CopyFile", ours, static_cast<double>(mb) / ours);
  std::printf("%-28s %10.3f %10.1f\n", "cp + sync (reference)", cp, static_cast<double>(mb) / cp);
  Shell("rm -rf '" + dir + "'");
  return 0;
}
