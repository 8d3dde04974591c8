// The helpers of test_util.h that Windows does its own way: programs
// started by CreateProcessW in a console of their own (so that Ctrl+C can
// ask them to stop, as SIGTERM does on Linux), the environment, the
// locale, a job's memory limit, and the Linux tools, which only Wine can
// start: it runs a Linux program that a Windows program starts, though
// without the pipes of its standard output and error and without a
// process to wait for, so the tool writes both and its exit status to
// files that are waited for here.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
// clang-format off
#include <windows.h>
#include <io.h>
#include <psapi.h>
// clang-format on
// files.h's, not the system's
#undef CopyFile
#undef MoveFile

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <cwctype>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/system.h"
#include "base/win_util.h"
#include "support/test_util.h"
#include "support/test_util_detail.h"

namespace quillet::testing {

namespace detail {

bool PermissionsBindUs() {
  return false;
}

}  // namespace detail

namespace {

using win::Utf8;
using win::Wide;

std::wstring WithBackslashes(std::string_view path) {
  std::wstring w = Wide(path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  return w;
}

bool IsAbsolute(std::string_view path) {
  return (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
          (path[2] == '/' || path[2] == '\\')) ||
         path.starts_with("//") || path.starts_with("\\\\");
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](wchar_t x, wchar_t y) { return std::towupper(x) == std::towupper(y); });
}

// The environment block of a new program: this process's, with each
// "NAME=value" of `given` in place of the variable of its name.
std::wstring EnvironmentBlock(const std::vector<std::string>& given) {
  std::vector<std::wstring> vars;
  for (const auto& g : given)
    vars.push_back(Wide(g));
  const auto name_of = [](std::wstring_view var) {
    // Names such as "=C:" (the drive's current folder) start with "=".
    return var.substr(0, var.find(L'=', 1));
  };
  std::wstring block;
  if (wchar_t* all = ::GetEnvironmentStringsW()) {
    for (const wchar_t* v = all; *v != L'\0'; v += std::wcslen(v) + 1) {
      const std::wstring_view var = v;
      const bool replaced = std::any_of(vars.begin(), vars.end(), [&](const std::wstring& g) {
        return SameName(name_of(g), name_of(var));
      });
      if (!replaced) block.append(var).push_back(L'\0');
    }
    ::FreeEnvironmentStringsW(all);
  }
  for (const auto& g : vars)
    block.append(g).push_back(L'\0');
  block.push_back(L'\0');
  return block;
}

HANDLE AsHandle(intptr_t h) {
  return reinterpret_cast<HANDLE>(h);
}

// Console attachment belongs to the whole process: one stop at a time.
std::mutex g_console_mu;

// Wine's own functions, where the tests run under Wine.
using UnixNameFn = char*(__cdecl*)(const wchar_t*);
using DosNameFn = wchar_t*(__cdecl*)(const char*);

template <class Fn>
Fn WineFunction(const wchar_t* module, const char* name) {
  const HMODULE m = ::GetModuleHandleW(module);
  if (m == nullptr) return nullptr;
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(::GetProcAddress(m, name)));
}

// The Linux path of the Windows path `path`; none outside Wine or for a
// path Wine cannot place.
std::optional<std::string> UnixName(std::string_view path) {
  static const auto fn = WineFunction<UnixNameFn>(L"kernel32.dll", "wine_get_unix_file_name");
  if (fn == nullptr) return std::nullopt;
  char* name = fn(WithBackslashes(path).c_str());
  if (name == nullptr) return std::nullopt;
  std::string unix_name = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  return unix_name;
}

// The Windows path of the Linux path `path`; none outside Wine.
std::optional<std::string> DosName(const std::string& path) {
  static const auto fn = WineFunction<DosNameFn>(L"kernel32.dll", "wine_get_dos_file_name");
  if (fn == nullptr) return std::nullopt;
  wchar_t* name = fn(path.c_str());
  if (name == nullptr) return std::nullopt;
  std::wstring dos = name;
  ::HeapFree(::GetProcessHeap(), 0, name);
  if (dos.starts_with(L"\\\\?\\")) dos.erase(0, 4);
  std::string utf8 = Utf8(dos);
  std::replace(utf8.begin(), utf8.end(), '\\', '/');
  return utf8;
}

// `arg` with the Windows path it is or ends in (after a "=") written as
// the path's Linux name.
std::string ForLinux(const std::string& arg) {
  size_t at = std::string::npos;
  if (IsAbsolute(arg)) {
    at = 0;
  } else if (const size_t eq = arg.find('=');
             eq != std::string::npos && IsAbsolute(arg.substr(eq + 1))) {
    at = eq + 1;
  }
  if (at == std::string::npos) return arg;
  const std::optional<std::string> unix_name = UnixName(arg.substr(at));
  return unix_name ? arg.substr(0, at) + *unix_name : arg;
}

// The shell that runs a tool under Wine, as a Windows path.
std::optional<std::string> Shell() {
  static const std::optional<std::string> shell = []() -> std::optional<std::string> {
    std::optional<std::string> sh = DosName("/bin/sh");
    if (!sh || !Exist(*sh)) return std::nullopt;
    return sh;
  }();
  return shell;
}

}  // namespace

bool MakeLink(const std::string& target, const std::string& link, bool folder) {
  std::wstring to = Wide(target);
  std::replace(to.begin(), to.end(), L'/', L'\\');
  const bool made = ::CreateSymbolicLinkW(WithBackslashes(link).c_str(), to.c_str(),
                                          SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE |
                                              (folder ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0)) != 0;
  // Wine answers success and makes nothing.
  return made && StatPath(link, Links::kNotFollowed).ok();
}

bool DescriptorOpen(int fd) {
  return ::_get_osfhandle(fd) != -1;
}

bool MakeFifo(const std::string& /*path*/) {
  return false;
}

bool SetModified(const std::string& path, int64_t sec, int64_t nsec) {
  const HANDLE h = ::CreateFileW(WithBackslashes(path).c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // 100 ns ticks since 1601.
  const uint64_t ticks =
      static_cast<uint64_t>(sec + 11644473600LL) * 10000000ULL + static_cast<uint64_t>(nsec / 100);
  FILETIME t{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
  const bool set = ::SetFileTime(h, nullptr, &t, &t) != 0;
  ::CloseHandle(h);
  return set;
}

int SetUmask(int /*mask*/) {
  return 0;
}

uint64_t PeakMemoryBytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  if (!::GetProcessMemoryInfo(::GetCurrentProcess(), &counters, sizeof counters)) return 0;
  return counters.PeakWorkingSetSize;
}

std::optional<std::string> WithFileSizeLimit(uint64_t /*limit*/,
                                             const std::function<std::string()>& /*body*/) {
  return std::nullopt;
}

void SetEnv(const std::string& name, const std::optional<std::string>& value) {
  ::SetEnvironmentVariableW(Wide(name).c_str(), value ? Wide(*value).c_str() : nullptr);
  // The C runtime keeps a copy of its own (getenv, TZ); "" removes.
  ::_putenv_s(name.c_str(), value ? value->c_str() : "");
  ::_tzset();
}

Process::Process(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env) {
  // A relative program path is the program in `cwd`, as exec finds it
  // after the child's chdir.
  std::string program = argv.at(0);
  if (!IsAbsolute(program) && !program.starts_with('/') && !cwd.empty()) {
    program = JoinPath(cwd, program);
  }
  std::vector<std::wstring> args;
  args.push_back(WithBackslashes(program));
  for (size_t i = 1; i < argv.size(); ++i)
    args.push_back(Wide(argv[i]));
  std::wstring line = WindowsCommandLine(args);
  std::wstring block = EnvironmentBlock(env);
  const std::wstring folder = WithBackslashes(cwd);

  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE read_end = nullptr;
  HANDLE write_end = nullptr;
  if (!::CreatePipe(&read_end, &write_end, &inherit, 0)) throw std::runtime_error("pipe failed");
  ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  out_ = reinterpret_cast<intptr_t>(read_end);
  const HANDLE input = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                     &inherit, OPEN_EXISTING, 0, nullptr);

  // Only its standard handles go to the program: a pipe of another one
  // started meanwhile stays out of it, or that pipe would never end.
  HANDLE inherited[2] = {input, write_end};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  ::InitializeProcThreadAttributeList(list, 1, 0, &size);
  ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                              sizeof inherited, nullptr, nullptr);
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
  start.StartupInfo.wShowWindow = SW_HIDE;
  start.StartupInfo.hStdInput = input;
  start.StartupInfo.hStdOutput = write_end;
  start.StartupInfo.hStdError = write_end;
  start.lpAttributeList = list;
  PROCESS_INFORMATION started{};
  const BOOL made = ::CreateProcessW(
      args[0].c_str(), line.data(), nullptr, nullptr, TRUE,
      CREATE_NEW_CONSOLE | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT, block.data(),
      folder.empty() ? nullptr : folder.c_str(), &start.StartupInfo, &started);
  const DWORD error = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  ::CloseHandle(write_end);
  if (input != INVALID_HANDLE_VALUE) ::CloseHandle(input);
  if (!made) {
    // As exec's failure in a forked child would end.
    status_ = 127;
    output_ = "cannot start " + program + ": error " + std::to_string(error) + "\n";
    return;
  }
  ::CloseHandle(started.hThread);
  process_ = reinterpret_cast<intptr_t>(started.hProcess);
  pid_ = started.dwProcessId;
}

Process::~Process() {
  if (process_ != -1 && status_ < 0) Stop();
  if (process_ != -1) ::CloseHandle(AsHandle(process_));
  if (out_ != -1) ::CloseHandle(AsHandle(out_));
}

bool Process::ReadSome(int timeout_ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    DWORD available = 0;
    if (!::PeekNamedPipe(AsHandle(out_), nullptr, 0, nullptr, &available, nullptr)) return false;
    if (available > 0) {
      char buf[4096];
      DWORD got = 0;
      if (!::ReadFile(AsHandle(out_), buf, std::min<DWORD>(available, sizeof buf), &got, nullptr)) {
        return false;
      }
      output_.append(buf, got);
      return true;
    }
    if (std::chrono::steady_clock::now() >= end) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int Process::Poll() {
  if (process_ == -1) return status_;
  if (::WaitForSingleObject(AsHandle(process_), 0) != WAIT_OBJECT_0) return -1;
  DWORD code = 0;
  ::GetExitCodeProcess(AsHandle(process_), &code);
  return static_cast<int>(code);
}

void Process::Kill() {
  // The status a SIGKILL gives on Linux.
  ::TerminateProcess(AsHandle(process_), 128 + 9);
}

int Process::Stop() {
  if (status_ >= 0) return status_;
  {
    // Ctrl+C in the program's own console: its stop request. This process
    // leaves its console for the time, and ignores the event itself.
    std::lock_guard lock(g_console_mu);
    ::FreeConsole();
    if (::AttachConsole(static_cast<DWORD>(pid_))) {
      ::SetConsoleCtrlHandler(nullptr, TRUE);
      ::GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0);
      ::FreeConsole();
      ::SetConsoleCtrlHandler(nullptr, FALSE);
    }
  }
  if (Wait(10) < 0) {
    Kill();
    Wait(10);
  }
  return status_;
}

bool HaveTools() {
  return Shell().has_value();
}

RunResult RunTool(std::vector<std::string> argv, const std::string& cwd) {
  const std::optional<std::string> shell = Shell();
  if (!shell) return {-1, "no Linux tools here: only Wine runs them\n"};
  for (const char* dir : {"/usr/bin/", "/usr/sbin/"}) {
    const std::optional<std::string> dos = DosName(dir + argv[0]);
    if (dos && Exist(*dos)) {
      argv[0] = dir + argv[0];
      break;
    }
  }
  for (size_t i = 1; i < argv.size(); ++i)
    argv[i] = ForLinux(argv[i]);

  static std::atomic<int> counter{0};
  const std::string box =
      JoinPath(TempFolder(), "quillet-tool-" + std::to_string(CurrentProcessId()) + "-" +
                                 std::to_string(counter++));
  (void)Remove(JoinPath(box, "out"), JoinPath(box, "err"), JoinPath(box, "status"), box);
  if (const Status made = MakeNewDir(box); !made.ok()) return {-1, made.message()};
  const std::optional<std::string> unix_box = UnixName(box);
  if (!unix_box) return {-1, "no Linux path for " + box};

  // The status file takes its name only once it is whole. The Windows
  // libvips of this process has set VIPSHOME to its own prefix, where the
  // Linux one would look for its modules (and lose HEIF).
  std::vector<std::string> command = {
      *shell, "-c",
      "unset VIPSHOME; box=$1; shift; \"$@\" </dev/null >\"$box/out\" 2>\"$box/err\"; "
      "echo $? >\"$box/status.new\"; mv \"$box/status.new\" \"$box/status\"",
      "sh", *unix_box};
  command.insert(command.end(), argv.begin(), argv.end());
  ProcessOptions options;
  options.folder = cwd;
  // Wine gives no process to wait for: RunProcess returns at once.
  const Result<ProcessEnd> started = RunProcess(command, options);
  RunResult r;
  if (!started.ok()) {
    r.output = started.message();
  } else {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!Exist(JoinPath(box, "status")) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string status = ReadFile(JoinPath(box, "status"));
    if (!status.empty()) r.status = std::atoi(status.c_str());
    r.output = ReadFile(JoinPath(box, "out")) + ReadFile(JoinPath(box, "err"));
  }
  (void)Remove(JoinPath(box, "out"), JoinPath(box, "err"), JoinPath(box, "status"), box);
  return r;
}

CommaLocale::CommaLocale() : former_(std::setlocale(LC_ALL, nullptr)) {
  for (const char* name : {"de-DE", "German_Germany.1252", "German"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      ok_ = std::localeconv()->decimal_point[0] == ',';
      if (ok_) return;
    }
  }
  std::setlocale(LC_ALL, former_.c_str());
}

CommaLocale::~CommaLocale() {
  std::setlocale(LC_ALL, former_.c_str());
}

void ExpectWithinAddressSpace(uint64_t limit, const std::function<std::string()>& body) {
  // GoogleTest starts the test program anew for the body, which puts itself
  // in a job whose processes may commit at most `limit` bytes. (Wine takes
  // the limit and does not enforce it.)
  const auto run = [&] {
    const HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
    limits.ProcessMemoryLimit = static_cast<SIZE_T>(limit);
    if (job == nullptr ||
        !::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                                   sizeof limits) ||
        !::AssignProcessToJobObject(job, ::GetCurrentProcess())) {
      std::_Exit(3);
    }
    const std::string failure = body();
    std::fputs(failure.c_str(), stderr);
    std::fflush(stderr);
    std::_Exit(failure.empty() ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

}  // namespace quillet::testing
