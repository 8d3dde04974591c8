// Helpers shared by the tests: temporary folders, small files, the
// environment, running a program with its output captured, and the Linux
// tools the tests check results with. Portable parts in test_util.cpp,
// over base/; what each system does its own way in test_util_posix.cpp and
// test_util_win.cpp. Tests call these from their own thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillet::testing {

/// Whether the tests run on Windows (under Wine here).
#ifdef _WIN32
inline constexpr bool kWindows = true;
#else
inline constexpr bool kWindows = false;
#endif

/// The variable that names the user's home folder: HOME, on Windows
/// USERPROFILE.
inline constexpr const char* kHomeVariable = kWindows ? "USERPROFILE" : "HOME";

/// The file name of the program `name` on this system ("quillet.exe" on
/// Windows, "quillet" elsewhere).
std::string ProgramName(std::string_view name);

/// `utf8` as a std::filesystem path, whatever the system's code page.
std::filesystem::path FsPath(std::string_view utf8);
/// `path` as the program writes paths: UTF-8, "/" between elements.
std::string PathText(const std::filesystem::path& path);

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

/// Runs `body` in a child process whose memory is limited to `limit`
/// bytes (its address space; on Windows the memory its job may commit), so
/// that code gone wrong on a hostile file fails there instead of taking
/// the machine's memory: the test program is started anew for it (a death
/// test of the "threadsafe" style, which runs the test again up to this
/// call). Expects `body` to return no text; what it returns is printed as
/// the failure. Not for AddressSanitizer builds.
void ExpectWithinAddressSpace(uint64_t limit, const std::function<std::string()>& body);

/// Writes `content` to `path`, creating its folder.
void WriteFile(const std::string& path, std::string_view content);
/// The whole content of `path`; "" when it cannot be read.
std::string ReadFile(const std::string& path);
/// The names in `folder`, sorted, without "." and "..".
std::vector<std::string> ListDir(const std::string& folder);
/// Modification time in nanoseconds since the epoch; -1 when missing.
long long MtimeNs(const std::string& path);

/// Makes `link` a symbolic link to `target` (a folder when `folder`);
/// false where none can be made: on Windows one needs the right to, and
/// Wine makes none (it answers success and makes nothing).
bool MakeLink(const std::string& target, const std::string& link, bool folder = false);
/// Makes a named pipe (FIFO) at `path`; false where there are none
/// (Windows has no named pipes in its file system).
bool MakeFifo(const std::string& path);
/// Sets the modification (and access) time of `path`; false on failure.
bool SetModified(const std::string& path, int64_t sec, int64_t nsec = 0);
/// Sets the mask of new files' permission bits, answering the former one
/// (umask); Windows files have no permission bits: 0, nothing done.
int SetUmask(int mask);
/// Whether `fd` is an open descriptor of this process.
bool DescriptorOpen(int fd);
/// The identifier of a process that has ended: no process has it now.
int64_t EndedProcessId();
/// The most memory this process has had in use at once (the peak resident
/// set; on Windows the peak working set), in bytes.
uint64_t PeakMemoryBytes();
/// Runs `body` in a forked child whose files may grow to `limit` bytes
/// at most (RLIMIT_FSIZE, which holds for root too), answering the text
/// `body` returns; none where no such limit exists (Windows).
std::optional<std::string> WithFileSizeLimit(uint64_t limit,
                                             const std::function<std::string()>& body);

/// Sets the environment variable `name` of this process to `value`, or
/// removes it for none; base/'s GetEnv, the C runtime (TZ takes effect at
/// once) and the programs started later see it.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

/// TZ set to the time zone `name` ("Asia/Shanghai", "America/St_Johns",
/// "UTC"), or removed for "", for this process and the programs it starts.
/// Windows' C runtime knows no zone names: there TZ takes the zone's rule
/// ("CST-8"), which Linux programs read too.
void SetTimeZone(const std::string& name);

struct RunResult {
  int status = -1;     // exit status, or 128 + signal
  std::string output;  // standard output and error, interleaved
};
/// Runs `argv` (no shell) in `cwd` with `env` ("NAME=value", each replacing
/// the variable of its name) added to the environment, and waits for its
/// end (ten minutes at most: -1 then).
RunResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd = "",
                     const std::vector<std::string>& env = {});

/// A program running in the background, its output collected; asked to
/// stop (SIGTERM; on Windows Ctrl+C in a console of its own), then killed,
/// when the object goes. A relative program path is taken from `cwd`.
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
  /// Asks the program to stop, waits for the end and returns the status;
  /// kills it when it does not end within ten seconds.
  int Stop();
  /// Waits for the program to end by itself; -1 after `seconds`.
  int Wait(int seconds = 30);
  const std::string& output() const { return output_; }
  /// The process identifier (base/system.h's ProcessMayRun takes it).
  int64_t pid() const { return pid_; }

 private:
  /// Reads what has come within `timeout_ms`; false at the end of the
  /// output.
  bool ReadSome(int timeout_ms);
  /// The exit status once the program has ended, else -1.
  int Poll();
  void Kill();

  int64_t pid_ = -1;
  intptr_t process_ = -1;  // the process handle (Windows)
  intptr_t out_ = -1;      // the reading end of the output's pipe
  int status_ = -1;
  std::string output_;
};

/// Whether the Linux tools of RunTool can be run here: on Linux, and on
/// Windows under Wine, which runs a Linux program that a Windows program
/// starts. Elsewhere (a real Windows) tests that need them skip.
bool HaveTools();

/// Runs the Linux tool `argv[0]` (exiftool, vips, ffmpeg, sqlite3, openssl,
/// mount, chattr...; found in /usr/bin, else /usr/sbin) with the rest as
/// arguments, in `cwd`. Under Wine the tool sees this machine's paths: an
/// argument that is, or ends in, a Windows path ("C:/x/a.jpg",
/// "-ThumbnailImage<=C:/x/t.jpg", "C:/x/a.jpg[Q=90]") is given as the
/// Linux path of that file. Its standard output comes first in `output`,
/// then its standard error. Status -1 where no tool can run (HaveTools).
RunResult RunTool(std::vector<std::string> argv, const std::string& cwd = "");

/// Skips the test where the Linux tools cannot run (HaveTools).
#define QUILLET_NEED_TOOLS()                                                            \
  do {                                                                                  \
    if (!::quillet::testing::HaveTools()) {                                             \
      GTEST_SKIP() << "the Linux tools (exiftool, vips, ffmpeg) cannot run here: they " \
                      "make and check this test's files";                               \
    }                                                                                   \
  } while (0)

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

/// A small drive of `size` ("1m") mounted at `path` (made when missing) for
/// the object's life: a tmpfs, which needs root (under Wine, the Linux
/// tmpfs at the folder's Linux path). ok() is false when it could not be
/// mounted.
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

/// A folder whose entries cannot be deleted or added for the object's life,
/// as on a write-protected card: immutable (chattr +i) when the test runs
/// as root, whom permissions do not stop (under Wine, the folder's Linux
/// path made immutable), else without write permission. ok() is false when
/// neither can be had here.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(std::string path);
  ~ReadOnlyFolder();
  ReadOnlyFolder(const ReadOnlyFolder&) = delete;
  ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool immutable_ = false;
  bool ok_ = false;
};

}  // namespace quillet::testing
