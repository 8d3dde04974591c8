// ReadAttrs on one kind of file: the extension (".jpg", ".png", ".mp4",
// ".heic" or ".webp") comes from the build as QUILLET_FUZZ_EXT, and each
// input is written to a file of that name, as the reader picks its way by
// the name alone. Besides what the sanitizers find, an answer keeps the
// reader's promises: a photo read has a "Width" and a "Height"; a video's
// size is a whole number above 0 and its turn a finite number; a HEIF or
// WebP photo's size is a whole number above 0 or none (""), and on an
// error nothing at all is read, as these readers decode the EXIF block
// only once the container has given it whole.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "fuzz_util.h"
#include "media/attrs.h"

namespace {

constexpr std::string_view kExt = QUILLET_FUZZ_EXT;

bool PositiveWhole(const std::string& text) {
  unsigned long v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() && v > 0;
}

std::string Describe(const quillet::Attrs& attrs) {
  std::string out;
  for (const auto& [name, value] : attrs)
    out += name + "=" + value + "\n";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillet::fuzz::Start();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using quillet::Attrs;
  const std::string path = quillet::fuzz::WriteInput("in" + std::string(kExt), data, size);
  Attrs attrs;
  const quillet::Status read = quillet::ReadAttrs(path, &attrs);
  if (kExt == ".mp4") {
    for (const char* name : {"Width", "Height"}) {
      const auto it = attrs.find(name);
      FUZZ_CHECK(it == attrs.end() || PositiveWhole(it->second), Describe(attrs));
    }
    if (const auto it = attrs.find("Orientation"); it != attrs.end()) {
      double turn = 0;
      const std::string& text = it->second;
      const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), turn);
      FUZZ_CHECK(ec == std::errc() && end == text.data() + text.size() && std::isfinite(turn),
                 Describe(attrs));
    }
  } else if (read.ok()) {
    FUZZ_CHECK(attrs.contains("Width") && attrs.contains("Height"), Describe(attrs));
    if (kExt == ".heic" || kExt == ".webp") {
      for (const char* name : {"Width", "Height"}) {
        const std::string& text = attrs.at(name);
        FUZZ_CHECK(text.empty() || PositiveWhole(text), Describe(attrs));
      }
    }
  } else if (kExt == ".heic" || kExt == ".webp") {
    FUZZ_CHECK(attrs.empty(), read.message() + "\n" + Describe(attrs));
  }
  return 0;
}
