#include "data/naming.h"

namespace quillet {

namespace {

bool Upper(char c) {
  return c >= 'A' && c <= 'Z';
}
bool Lower(char c) {
  return c >= 'a' && c <= 'z';
}
char Lowered(char c) {
  return Upper(c) ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string SnakeCase(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (Upper(c) && i > 0) {
      const bool after_lower = Lower(name[i - 1]);
      const bool starts_word = Upper(name[i - 1]) && i + 1 < name.size() && Lower(name[i + 1]);
      if (after_lower || starts_word) out += '_';
    }
    out += Lowered(c);
  }
  return out;
}

std::string JsonKey(std::string_view name) {
  std::string out(name);
  if (!out.empty()) out[0] = Lowered(out[0]);
  return out;
}

}  // namespace quillet
