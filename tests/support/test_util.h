// Helpers shared by the tests: temporary folders, small files and running
// a program with its output captured.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::testing {

/// A fresh folder under the temp folder, deleted with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + rel.
  std::string operator/(std::string_view rel) const;

 private:
  std::string path_;
};

/// Whether this build runs under AddressSanitizer, whose shadow memory
/// takes terabytes of address space: no address-space limit holds there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif

/// Runs `body` in a child process whose address space is limited to
/// `limit` bytes, so that code gone wrong on a hostile file fails there
/// instead of taking the machine's memory: the test program is started
/// anew for it (a death test of the "threadsafe" style, which runs the
/// test again up to this call). Expects `body` to return no text; what it
/// returns is printed as the failure. Not for AddressSanitizer builds.
void ExpectWithinAddressSpace(uint64_t limit, const std::function<std::string()>& body);

/// Writes `content` to `path`, creating its folder.
void WriteFile(const std::string& path, std::string_view content);
/// The whole content of `path`; "" when it cannot be read.
std::string ReadFile(const std::string& path);
/// The names in `folder`, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& folder);
/// Modification time in nanoseconds since the epoch; -1 when missing.
long long MtimeNs(const std::string& path);

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output and error, interleaved
};
/// Runs `argv` (no shell) in `cwd` with `env` ("NAME=value", each replacing
/// the variable of its name) added to the environment.
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                     const std::vector<std::string>& env = {});

/// A program running in the background, its output collected; ended with
/// SIGTERM (then SIGKILL) when the object goes.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& cwd = "",
          const std::vector<std::string>& env = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  /// Reads output until it contains `text` or the program ends or
  /// `seconds` pass; true when the text came.
  bool WaitFor(std::string_view text, int seconds = 30);
  /// Sends SIGTERM, waits for the end and returns the status.
  int Stop();
  /// Waits for the program to end by itself; -1 after `seconds`.
  int Wait(int seconds = 30);
  const std::string& output() const { return output_; }
  pid_t pid() const { return pid_; }

 private:
  bool ReadSome(int timeout_ms);

  pid_t pid_ = -1;
  int out_ = -1;
  int status_ = -1;
  std::string output_;
};

/// The C library's locale set to German (a comma as decimal sign, "."
/// grouping thousands) for the object's life, as a window's toolkit sets the
/// desktop's locale; the former one comes back after. ok() is false when
/// the machine has no such locale (the test command generates it).
class CommaLocale {
 public:
  CommaLocale();
  ~CommaLocale();
  CommaLocale(const CommaLocale&) = delete;
  CommaLocale& operator=(const CommaLocale&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string former_;
  bool ok_ = false;
};

/// A folder whose entries cannot be deleted or added for the object's life,
/// as on a write-protected card: immutable (chattr +i) when the test runs
/// as root, whom permissions do not stop, else without write permission.
/// ok() is false when neither can be had here.
/// A small drive of `size` ("1m") mounted at `path` (made when missing) for
/// the object's life: a tmpfs, which needs root. ok() is false when it
/// could not be mounted.
class SmallDrive {
 public:
  SmallDrive(std::string path, const std::string& size);
  ~SmallDrive();
  SmallDrive(const SmallDrive&) = delete;
  SmallDrive& operator=(const SmallDrive&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string path);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool ok_ = false;
};

}  // namespace quillet::testing
