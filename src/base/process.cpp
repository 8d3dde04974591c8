// The command line of process.h: text only, the same on every platform, so
// that its quoting is checked wherever the tests run.
#include "base/process.h"

namespace quillet {

std::wstring WindowsCommandLine(const std::vector<std::wstring>& argv) {
  std::wstring line;
  for (const std::wstring& arg : argv) {
    if (!line.empty()) line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
      line += arg;
      continue;
    }
    line += L'"';
    size_t backslashes = 0;
    for (const wchar_t c : arg) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      // Backslashes are doubled before a quote, which is escaped by one
      // more; anywhere else they stand for themselves.
      line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
      line += c;
      backslashes = 0;
    }
    line.append(2 * backslashes, L'\\');  // before the closing quote
    line += L'"';
  }
  return line;
}

}  // namespace quillet
