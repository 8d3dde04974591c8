// The media address: a request target ("/path?query"), read as the HTTP
// server reads it (cpp-httplib percent-decodes the path and splits the
// query; MediaRequestOf makes the media request of it), answered by
// FileHandler::Answer over a storage folder of a few tiny files made once
// at start. Each input is a request target.
//
// Pictures are made only when the box asked for fits them in 64 x 64
// pixels; for larger boxes the client is taken to hold the picture
// already, so the answer is 304 after the validators are made, which is
// where the box ("t=W*H") shows. What must hold:
// - RelativeBelow gives a path of plain elements, the same as it would by
//   splitting at "/" and refusing "..", NUL and backslashes; it is stable;
// - a path of no media kind is NotMedia; of a media kind that RelativeBelow
//   refuses, 400;
// - a file answered lies below the storage folder (or is the icon), at the
//   path RelativeBelow gave or at the video's poster;
// - a picture's box is read as "W*H" of whole numbers at most 8192, cut at
//   the first "*", anything else 0: the validators equal those of the
//   request that asks for that box written plainly;
// - a picture made has the type of its name and the size its box gives,
//   never larger than the picture.
#include <httplib.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/file_handler.h"
#include "base/files.h"
#include "base/layout.h"
#include "base/startup.h"
#include "fuzz_util.h"
#include "http/media_response.h"
#include "media/thumbnail.h"
#include "support/picture_size.h"

namespace {

using quillet::FileHandler;
using quillet::MediaAnswer;
using quillet::MediaRequest;

// A file of the storage folder: its size as shown upright; 0 x 0 when it is
// no picture at all.
struct Stored {
  int width;
  int height;
};

// Made by Setup(), read by every input.
std::string g_base;
std::map<std::string, Stored> g_stored;
FileHandler* g_handler = nullptr;

void Run(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::abort();
  }
}

void Setup() {
  const std::string& scratch = quillet::fuzz::ScratchDir();
  quillet::AppContext context;
  context.dir = context.share_dir = scratch;
  context.name = "quillet";
  quillet::SetContext(context);
  g_base = scratch + "/storage";
  const std::string quiet = " >/dev/null 2>&1";
  Run("mkdir -p " + g_base + "/2024/05");
  // Turned by its EXIF orientation: 16 x 12 as stored, 12 x 16 upright.
  Run("vips gaussnoise " + g_base + "/2024/05/a.jpg 16 12" + quiet);
  Run("exiftool -q -q -overwrite_original -n -Orientation=6 " + g_base + "/2024/05/a.jpg" + quiet);
  Run("vips gaussnoise " + g_base + "/b.png 12 8" + quiet);
  Run("vips gaussnoise " + g_base + "/2024/c.jpg 10 10" + quiet);
  Run("mv " + g_base + "/2024/c.jpg " + g_base + "/2024/C.JPG");
  Run("printf 'no picture' > " + g_base + "/broken.png");
  Run("ffmpeg -v error -y -f lavfi -i testsrc=rate=5:size=32x24 -t 0.2 -c:v mpeg4 " + g_base +
      "/2024/05/v.mp4" + quiet);
  g_stored = {{"2024/05/a.jpg", {12, 16}},
              {"b.png", {12, 8}},
              {"2024/C.JPG", {10, 10}},
              {"broken.png", {0, 0}},
              {"2024/05/v.mp4", {32, 24}}};

  static FileHandler handler(g_base);
  g_handler = &handler;
  // The poster is made once here, by ffmpeg; the inputs find it made.
  MediaRequest first;
  first.path = "/2024/05/v.mp4";
  first.params.emplace("t", "8");
  const MediaAnswer made = handler.Answer(first);
  const auto* poster = std::get_if<quillet::MediaFile>(&made);
  FUZZ_CHECK(poster != nullptr && poster->path == quillet::PosterPath(g_base, "2024/05/v.mp4"),
             "no poster made");
}

// What the path reads as, written out plainly from its definition.
std::optional<std::string> PlainBelow(std::string_view path) {
  std::vector<std::string> kept;
  std::string element;
  for (size_t i = 0; i <= path.size(); ++i) {
    const char c = i < path.size() ? path[i] : '/';
    if (c == '\0' || c == '\\') return std::nullopt;
    if (c != '/') {
      element += c;
      continue;
    }
    if (element == "..") return std::nullopt;
    if (!element.empty() && element != ".") kept.push_back(element);
    element.clear();
  }
  if (kept.empty()) return std::nullopt;
  std::string out = kept.front();
  for (size_t i = 1; i < kept.size(); ++i)
    out += "/" + kept[i];
  return out;
}

enum class Kind { kNone, kPicture, kVideo, kIcon };

// The kind by the name's ending, as written in lower case or in capitals.

Kind KindOf(std::string_view path) {
  for (const char* ext : {".jpg", ".JPG", ".jpeg", ".JPEG", ".png", ".PNG", ".heic", ".HEIC",
                          ".heif", ".HEIF", ".avif", ".AVIF", ".webp", ".WEBP"}) {
    if (path.ends_with(ext)) return Kind::kPicture;
  }
  for (const char* ext : {".mp4", ".MP4", ".mov", ".MOV"}) {
    if (path.ends_with(ext)) return Kind::kVideo;
  }
  return path.ends_with(".ico") || path.ends_with(".ICO") ? Kind::kIcon : Kind::kNone;
}

// One side of the box: whole decimal numbers, at most 8192; else 0.
int Side(std::string_view text) {
  if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) return 0;
  const size_t digits = text.find_first_not_of('0');
  if (digits == std::string_view::npos) return 0;
  text.remove_prefix(digits);
  if (text.size() > 4) return FileHandler::kMaxSide;
  return std::min(std::stoi(std::string(text)), FileHandler::kMaxSide);
}

std::vector<int> BoxOf(std::string_view t) {
  const size_t star = t.find('*');
  if (star == std::string_view::npos) return {Side(t), 0};
  return {Side(t.substr(0, star)), Side(t.substr(star + 1))};
}

using quillet::testing::PictureSize;
using quillet::testing::SizeOf;

std::string Show(const MediaAnswer& answer) {
  static constexpr const char* kNames[] = {"NotMedia", "MediaError", "MediaNotModified",
                                           "MediaFile", "MediaBytes"};
  std::string out = kNames[answer.index()];
  if (const auto* e = std::get_if<quillet::MediaError>(&answer)) {
    out += " " + std::to_string(e->status);
  }
  if (const auto* f = std::get_if<quillet::MediaFile>(&answer)) out += " " + f->path;
  return out;
}

void CheckBelow(std::string_view path) {
  const std::optional<std::string> below = quillet::RelativeBelow(path);
  FUZZ_CHECK(below == PlainBelow(path), below.value_or("(none)"));
  if (below) FUZZ_CHECK(quillet::RelativeBelow(*below) == below, *below);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  quillet::fuzz::Start();
  Setup();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string target(reinterpret_cast<const char*>(data), size);
  // A request line holds no blanks and no line ends.
  if (target.find_first_of(" \r\n") != std::string::npos) return -1;
  CheckBelow(target);

  httplib::Request http;
  size_t count = 0;
  httplib::detail::split(target.data(), target.data() + target.size(), '?',
                         [&](const char* b, const char* e) {
                           if (count == 0) http.path = httplib::detail::decode_url({b, e}, false);
                           if (count == 1) httplib::detail::parse_query_text({b, e}, http.params);
                           ++count;
                         });
  if (count > 2) return -1;  // the server refuses it
  MediaRequest req = quillet::MediaRequestOf(http);
  CheckBelow(req.path);

  const Kind kind = KindOf(req.path);
  const std::optional<std::string> below = quillet::RelativeBelow(req.path);
  const bool download = req.has_param("download");
  const std::vector<int> box = BoxOf(req.param("t"));
  const auto stored = below ? g_stored.find(*below) : g_stored.end();
  const bool known = stored != g_stored.end();

  // Work is done only for the known files and small boxes; for anything
  // else that exists the client holds the answer.
  bool make = known;
  if (known && kind == Kind::kPicture && stored->second.width > 0) {
    const auto fit = quillet::detail::FitBox(stored->second.width, stored->second.height, box,
                                             quillet::Enlarge::kNo);
    make = fit.width * fit.height <= 64 * 64;
  }
  req.held = [make](const quillet::Validators&) { return !make; };
  const MediaAnswer answer = g_handler->Answer(req);
  const std::string shown = req.path + " -> " + Show(answer);

  if (kind == Kind::kNone) {
    FUZZ_CHECK(std::holds_alternative<quillet::NotMedia>(answer), shown);
    return 0;
  }
  if (!below) {
    const auto* error = std::get_if<quillet::MediaError>(&answer);
    FUZZ_CHECK(error != nullptr && error->status == 400, shown);
    return 0;
  }
  const std::string file = quillet::JoinPath(g_base, *below);
  if (const auto* f = std::get_if<quillet::MediaFile>(&answer)) {
    if (kind == Kind::kIcon) {
      FUZZ_CHECK(f->path == quillet::JoinPath(quillet::Context().share_dir, "icon.ico"), shown);
    } else {
      FUZZ_CHECK(f->path.starts_with(g_base + "/"), shown);
      FUZZ_CHECK(f->path == file || (kind == Kind::kVideo && !download &&
                                     f->path == quillet::PosterPath(g_base, *below)),
                 shown);
    }
  }
  if (kind != Kind::kPicture || download) return 0;

  if (const auto* held = std::get_if<quillet::MediaNotModified>(&answer)) {
    // The same box asked for plainly.
    MediaRequest plain;
    plain.path = req.path;
    plain.params.emplace("t", std::to_string(box[0]) + "*" + std::to_string(box[1]));
    plain.held = [](const quillet::Validators&) { return true; };
    const MediaAnswer again = g_handler->Answer(plain);
    const auto* same = std::get_if<quillet::MediaNotModified>(&again);
    FUZZ_CHECK(same != nullptr && same->validators.tag == held->validators.tag,
               shown + " but " + plain.params.begin()->second + " -> " + Show(again));
  }
  if (known && make) {
    const Stored& s = stored->second;
    if (s.width == 0) {
      const auto* error = std::get_if<quillet::MediaError>(&answer);
      FUZZ_CHECK(error != nullptr && error->status == 400, shown);
      return 0;
    }
    const auto* bytes = std::get_if<quillet::MediaBytes>(&answer);
    FUZZ_CHECK(bytes != nullptr, shown);
    const std::string ext = quillet::LowerExtension(file);
    const bool jpeg = ext == ".jpg" || ext == ".jpeg";
    const PictureSize made = SizeOf(bytes->bytes);
    // The handler never enlarges: a box larger than the picture gives its
    // own size.
    const auto fit = quillet::detail::FitBox(s.width, s.height, box, quillet::Enlarge::kNo);
    FUZZ_CHECK(
        bytes->type == (jpeg ? "image/jpeg" : "image/png") && "image/" + made.type == bytes->type,
        shown + " " + bytes->type);
    FUZZ_CHECK(made.width == fit.width && made.height == fit.height,
               shown + " " + std::to_string(made.width) + "x" + std::to_string(made.height) +
                   " for " + std::to_string(fit.width) + "x" + std::to_string(fit.height));
  }
  return 0;
}
