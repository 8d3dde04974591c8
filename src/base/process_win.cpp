// The programs of process.h started by CreateProcessW: the arguments go as
// one command line quoted for the C runtime's parser, the program gets no
// window and inherits only its three standard handles, and it runs in a
// job object, so that the time limit ends whatever it started, as a
// process group's kill does on POSIX systems. Output is read by one thread
// per pipe, so a program that writes much never waits for us.
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/process.h"
#include "base/system.h"
#include "base/win_util.h"

namespace quillet {

namespace {

using Clock = std::chrono::steady_clock;

class Handle {
 public:
  explicit Handle(HANDLE h = nullptr) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { Reset(); }
  HANDLE get() const { return h_; }
  HANDLE* out() {
    Reset();
    return &h_;
  }
  void Reset() {
    if (h_ != nullptr) ::CloseHandle(h_);
    h_ = nullptr;
  }
  bool valid() const { return h_ != nullptr; }

 private:
  HANDLE h_;
};

// The pipe of one standard stream: its reading end stays here, its
// writing end goes to the child.
Status OpenPipe(Handle& read_end, Handle& write_end) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!::CreatePipe(read_end.out(), write_end.out(), &inherit, 0)) {
    return win::LastErrorStatus("pipe", "");
  }
  ::SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0);
  return Status();
}

HANDLE OpenNul(DWORD access) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  return ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                       0, nullptr);
}

// Reads `pipe` to its end into `text`.
void ReadAll(HANDLE pipe, std::string& text) {
  char buf[16384];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buf, sizeof buf, &got, nullptr) || got == 0) return;
    text.append(buf, got);
  }
}

DWORD MillisecondsLeft(Clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

std::wstring WithBackslashes(std::string_view path) {
  std::wstring w = win::Wide(path);
  std::replace(w.begin(), w.end(), L'/', L'\\');
  return w;
}

}  // namespace

std::optional<std::string> ProgramFile(std::string_view path) {
  for (std::string candidate : {std::string(path), std::string(path) + ".exe"}) {
    const std::string ext = LowerExtension(candidate);
    if (ext != ".exe" && ext != ".com") continue;
    if (const Result<FileInfo> st = StatPath(candidate);
        st.ok() && st->kind == FileKind::kRegular) {
      return candidate;
    }
  }
  return std::nullopt;
}

std::optional<std::string> FindOnSearchPath(std::string_view name) {
  const std::string dirs = GetEnv("PATH").value_or("");
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t end = dirs.find(';', start);
    if (end == std::string::npos) end = dirs.size();
    std::string dir = dirs.substr(start, end - start);
    start = end + 1;
    dir.erase(std::remove(dir.begin(), dir.end(), '"'), dir.end());
    if (dir.empty()) continue;
    std::replace(dir.begin(), dir.end(), '\\', '/');
    if (auto found = ProgramFile(JoinPath(dir, name))) return found;
  }
  return std::nullopt;
}

std::string GivenFileName(const Fd& given) {
  // The file is held open without leave to rename or delete it (beneath.h
  // opens it so), so its path names it for as long as the program runs.
  const HANDLE h = win::HandleOf(given);
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()),
                                                FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return "";
    if (n < name.size()) {
      name.resize(n);
      return win::Utf8Path(name);
    }
    name.resize(n + 1);
  }
}

Result<ProcessEnd> RunProcess(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) return Status::Error("exec: no program");
  const auto deadline = Clock::now() + options.limit;
  std::vector<std::wstring> args;
  args.push_back(WithBackslashes(argv[0]));
  for (size_t i = 1; i < argv.size(); ++i)
    args.push_back(win::Wide(argv[i]));
  std::wstring line = WindowsCommandLine(args);

  Handle input(OpenNul(GENERIC_READ));
  Handle out_read, out_write, err_read, err_write, discard;
  if (options.capture) {
    if (Status s = OpenPipe(out_read, out_write); !s.ok()) return s;
    if (Status s = OpenPipe(err_read, err_write); !s.ok()) return s;
  } else {
    *discard.out() = OpenNul(GENERIC_WRITE);
    if (discard.get() == INVALID_HANDLE_VALUE) *discard.out() = nullptr;
  }
  if (!input.valid() || (!options.capture && !discard.valid())) {
    return win::LastErrorStatus("exec", argv[0]);
  }
  const HANDLE out = options.capture ? out_write.get() : discard.get();
  const HANDLE err = options.capture ? err_write.get() : discard.get();

  // Only the standard handles go to the child: a pipe of another program
  // started meanwhile by another thread stays out of it.
  HANDLE inherited[3] = {input.get(), out, err};
  const size_t inherited_count = out == err ? 2 : 3;
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attributes(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
  if (!::InitializeProcThreadAttributeList(list, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   inherited_count * sizeof(HANDLE), nullptr, nullptr)) {
    return win::LastErrorStatus("exec", argv[0]);
  }
  STARTUPINFOEXW start{};
  start.StartupInfo.cb = sizeof start;
  start.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  start.StartupInfo.hStdInput = input.get();
  start.StartupInfo.hStdOutput = out;
  start.StartupInfo.hStdError = err;
  start.lpAttributeList = list;

  Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job.valid()) {
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    ::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits);
  }
  const std::wstring folder = WithBackslashes(options.folder);
  PROCESS_INFORMATION started{};
  const BOOL made = ::CreateProcessW(args[0].c_str(), line.data(), nullptr, nullptr, TRUE,
                                     CREATE_NO_WINDOW | CREATE_SUSPENDED |
                                         CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                                     nullptr, folder.empty() ? nullptr : folder.c_str(),
                                     &start.StartupInfo, &started);
  const DWORD made_error = ::GetLastError();
  ::DeleteProcThreadAttributeList(list);
  if (!made) return win::ErrorStatus("exec", argv[0], made_error);
  Handle process(started.hProcess);
  Handle thread(started.hThread);
  // Where the job cannot take it (an old system that nests no jobs), the
  // limit ends the program alone.
  const bool in_job = job.valid() && ::AssignProcessToJobObject(job.get(), process.get());
  ::ResumeThread(thread.get());
  out_write.Reset();  // the child's ends: the pipes end when it does
  err_write.Reset();
  input.Reset();
  discard.Reset();

  ProcessEnd end;
  std::mutex mu;
  std::condition_variable cv;
  int readers_done = 0;
  std::vector<std::thread> readers;
  if (options.capture) {
    for (auto [pipe, text] :
         {std::pair{out_read.get(), &end.output}, std::pair{err_read.get(), &end.errors}}) {
      readers.emplace_back([&, pipe = pipe, text = text] {
        ReadAll(pipe, *text);
        std::lock_guard lock(mu);
        ++readers_done;
        cv.notify_all();
      });
    }
  }
  const auto kill = [&] {
    if (in_job) {
      ::TerminateJobObject(job.get(), 1);
    } else {
      ::TerminateProcess(process.get(), 1);
    }
    ::WaitForSingleObject(process.get(), INFINITE);
    end.timed_out = true;
  };
  if (::WaitForSingleObject(process.get(), MillisecondsLeft(deadline)) != WAIT_OBJECT_0) kill();
  if (!readers.empty()) {
    std::unique_lock lock(mu);
    if (!cv.wait_until(lock, deadline, [&] { return readers_done == 2; })) {
      lock.unlock();
      if (!end.timed_out) kill();  // what it started still holds the pipes
      // A program outside the job may hold them still: its reads end here.
      ::CancelIoEx(out_read.get(), nullptr);
      ::CancelIoEx(err_read.get(), nullptr);
    }
  }
  for (std::thread& t : readers)
    t.join();
  if (end.timed_out) return end;
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) return win::LastErrorStatus("wait", argv[0]);
  end.exit_code = static_cast<int>(code);
  return end;
}

}  // namespace quillet
