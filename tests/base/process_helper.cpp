// The program the process tests start, doing one thing its first argument
// names:
//   echo ARGS...    writes each argument as it got it, each followed by a NUL
//   flood N         writes N bytes to standard output and N to standard
//                   error, in turns of 4 KiB, then exits 0
//   sleep           sleeps for a minute
//   exit N          exits with status N
// On Windows the arguments are read from the command line in UTF-16 and
// written in UTF-8, as the program under test hands them over.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <shellapi.h>
#include <fcntl.h>
#include <io.h>
// clang-format on
#endif

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
#ifdef _WIN32
  (void)argc;
  (void)argv;
  // The system's parse of the command line, whose rules for quotes and
  // backslashes are the C runtime's.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return {};
  std::vector<std::string> out;
  for (int i = 0; i < count; ++i) {
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide[i], -1, text.data(), n, nullptr, nullptr);
    out.push_back(text);
  }
  ::LocalFree(wide);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  return out;
#else
  return std::vector<std::string>(argv, argv + argc);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args = Arguments(argc, argv);
  if (args.size() < 2) return 2;
  const std::string& what = args[1];
  if (what == "echo") {
    for (size_t i = 2; i < args.size(); ++i) {
      std::fwrite(args[i].data(), 1, args[i].size(), stdout);
      std::fputc('\0', stdout);
    }
    return 0;
  }
  if (what == "flood" && args.size() == 3) {
    const long total = std::atol(args[2].c_str());
    const std::string out(4096, 'o');
    const std::string err(4096, 'e');
    for (long done = 0; done < total; done += 4096) {
      const size_t n = static_cast<size_t>(std::min<long>(4096, total - done));
      std::fwrite(out.data(), 1, n, stdout);
      std::fflush(stdout);
      std::fwrite(err.data(), 1, n, stderr);
      std::fflush(stderr);
    }
    return 0;
  }
  if (what == "sleep") {
    std::this_thread::sleep_for(std::chrono::minutes(1));
    return 0;
  }
  if (what == "exit" && args.size() == 3) return std::atoi(args[2].c_str());
  return 2;
}
