/*
 * Implements the shared fuzz helpers: one scratch folder per process, made with mkdtemp and
 * removed at normal exit; inputs written whole into it; whole-file reads; and the failing check
 * that prints and aborts. ScratchDir makes the folder lazily on its first call, so Start calls it
 * once up front.
 */
#include "fuzz_util.h"

#include <fcntl.h>
#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <vector>

#include "base/log.h"

namespace quillet::fuzz {

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return ::remove(path);
}

// FTW_DEPTH visits a folder's entries before the folder itself, so remove() finds it empty;
// FTW_PHYS removes links without following them.
void RemoveScratch() {
  ::nftw(ScratchDir().c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string MakeScratch() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/dev/shm") + "/quillet-fuzz-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror(("mkdtemp " + pattern).c_str());
    std::abort();
  }
  return pattern;
}

}  // namespace

void Start() {
  ::setenv("TZ", "Asia/Shanghai", 1);
  ::tzset();
  InstallLogger(std::make_unique<Logger>(std::vector<std::unique_ptr<LogSink>>{}));
  (void)ScratchDir();
}

const std::string& ScratchDir() {
  // Runs once, on the first call; atexit is registered only after mkdtemp has succeeded.
  static const std::string dir = [] {
    std::string made = MakeScratch();
    std::atexit(RemoveScratch);
    return made;
  }();
  return dir;
}

std::string WriteInput(std::string_view name, const uint8_t* data, size_t size) {
  const std::string path = ScratchDir() + "/" + std::string(name);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::perror(("open " + path).c_str());
    std::abort();
  }
  // write may take fewer bytes than asked, so the loop resumes from `done`; a return of 0 aborts
  // rather than looping forever.
  for (size_t done = 0; done < size;) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n <= 0) {
      std::perror(("write " + path).c_str());
      std::abort();
    }
    done += static_cast<size_t>(n);
  }
  ::close(fd);
  return path;
}

std::string ReadWhole(const std::string& path) {
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buffer[1 << 16];
  // Stops at end of file or on a read error, returning whatever was read so far.
  for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<size_t>(n));
  ::close(fd);
  return out;
}

void Fail(const char* what, const char* file, int line, const std::string& detail) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n%s\n", file, line, what, detail.c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace quillet::fuzz
