#include "media/vips_util.h"

#include <vips/vector.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <mutex>
#include <string>

#include "base/files.h"
#include "base/log.h"
#include "base/text.h"

namespace quillet::detail {

Status StartVips() {
  static std::once_flag once;
  static bool started = false;
  std::call_once(once, [] {
    if (VIPS_INIT("quillet") != 0) return;
    // Import runs 20 workers on a couple of cores: each picture gets one
    // vips worker, so the workers, not vips, decide how many run at once.
    vips_concurrency_set(1);
    // The run-time code generator (liborc 0.4.33) that libvips uses for its
    // vector paths crashes now and then when many pictures are made at
    // once (a segfault inside liborc during an import of 20 workers); the
    // plain C paths make the same pictures.
    vips_vector_set_enabled(FALSE);
    // Every request decodes its file anew; a cached result could be a stale
    // picture of a file that was replaced under the same name.
    vips_cache_set_max(0);
    vips_cache_set_max_mem(0);
    vips_cache_set_max_files(0);
    // Pictures are decoded only by the loaders of the kinds the library
    // takes, whatever a file's bytes say it is: no other decoder (of
    // which some are large and little tried) ever sees a file's content.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    vips_operation_block_set("VipsForeignLoadJpeg", FALSE);
    vips_operation_block_set("VipsForeignLoadPng", FALSE);
    // HEIF and WebP files are opened by name through their own loader
    // (OpenNamed); files named for JPEG or PNG are checked by their first
    // bytes before they are opened (CheckJpegOrPng), so these never see one.
    vips_operation_block_set("VipsForeignLoadHeifSource", FALSE);
    vips_operation_block_set("VipsForeignLoadWebpSource", FALSE);
    // Warnings about broken files go to the log, not straight to stderr.
    g_log_set_handler(
        "VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE),
        [](const char*, GLogLevelFlags, const char* message, void*) {
          LogDebug(message != nullptr ? message : "", {{"from", "libvips"}});
        },
        nullptr);
    started = true;
  });
  if (!started) return VipsError("start libvips");
  return Status();
}

Status VipsError(std::string_view what, std::string_view domain) {
  char* buffer = vips_error_buffer_copy();
  std::string text = buffer != nullptr ? buffer : "";
  g_free(buffer);
  // libheif's reads past the end of a file come first, as "bad seek".
  if (!domain.empty()) {
    const std::string start = std::string(domain) + ": ";
    const size_t at = text.starts_with(start) ? 0 : text.find("\n" + start);
    if (at != std::string::npos) text.erase(0, at == 0 ? 0 : at + 1);
  }
  if (const size_t nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
  if (text.empty()) text = "failed";
  return Status::Error(std::string(what) + ": " + text);
}

}  // namespace quillet::detail

namespace quillet::detail {

namespace {

// The state of a source made by SourceOf: its own descriptor and place.
struct FileSource {
  Fd file;
  gint64 position = 0;
};

gint64 ReadSource(VipsSourceCustom*, void* buffer, gint64 length, void* user) {
  auto* state = static_cast<FileSource*>(user);
  const Result<size_t> n = ReadAt(state->file, buffer, static_cast<size_t>(length),
                                  static_cast<uint64_t>(state->position), "");
  if (!n.ok()) return -1;
  state->position += static_cast<gint64>(*n);
  return static_cast<gint64>(*n);
}

gint64 SeekSource(VipsSourceCustom*, gint64 offset, int whence, void* user) {
  auto* state = static_cast<FileSource*>(user);
  gint64 to = offset;
  if (whence == SEEK_CUR) {
    to += state->position;
  } else if (whence == SEEK_END) {
    const Result<FileInfo> st = StatOpen(state->file, "");
    if (!st.ok()) return -1;
    to += static_cast<gint64>(st->size);
  } else if (whence != SEEK_SET) {
    return -1;
  }
  if (to < 0) return -1;
  state->position = to;
  return to;
}

// Opens the picture of `source` by the loader libvips picks from its
// bytes, reading the header only.
VipsImagePtr OpenSource(VipsSource* source) {
  return VipsImagePtr(
      vips_image_new_from_source(source, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
}

}  // namespace

VipsSourcePtr SourceOf(const Fd& file) {
  Result<Fd> own = file.Dup();
  if (!own.ok()) {
    vips_error("quillet", "%s", own.message().c_str());
    return nullptr;
  }
  VipsSourceCustom* source = vips_source_custom_new();
  auto* state = new FileSource{std::move(own).value()};
  g_object_set_data_full(G_OBJECT(source), "quillet-file", state,
                         [](void* p) { delete static_cast<FileSource*>(p); });
  g_signal_connect(source, "read", G_CALLBACK(ReadSource), state);
  g_signal_connect(source, "seek", G_CALLBACK(SeekSource), state);
  return VipsSourcePtr(VIPS_SOURCE(source));
}

Status CheckJpegOrPng(VipsSource* source, std::string_view name) {
  const std::string p(name);
  const char* loader = vips_foreign_find_load_source(source);
  if (loader == nullptr) return VipsError("decode " + p);
  if (std::string_view(loader) != "VipsForeignLoadJpegSource" &&
      std::string_view(loader) != "VipsForeignLoadPngSource") {
    return Status::Error("decode " + p + ": not a JPEG or PNG picture");
  }
  return Status();
}

Result<PictureHeader> ReadPictureHeader(const Fd& file, std::string_view name) {
  if (Status s = StartVips(); !s.ok()) return s;
  const std::string p(name);
  VipsSourcePtr source = SourceOf(file);
  if (source == nullptr) return VipsError("decode " + p);
  if (Status s = CheckJpegOrPng(source.get(), p); !s.ok()) return s;
  VipsImagePtr image = OpenSource(source.get());
  if (image == nullptr) return VipsError("decode " + p);
  PictureHeader h;
  h.width = vips_image_get_width(image.get());
  h.height = vips_image_get_height(image.get());
  const char* loader = nullptr;
  h.jpeg = vips_image_get_typeof(image.get(), VIPS_META_LOADER) != 0 &&
           vips_image_get_string(image.get(), VIPS_META_LOADER, &loader) == 0 &&
           loader != nullptr && std::string_view(loader).starts_with("jpegload");
  h.bands = vips_image_get_bands(image.get());
  const int orientation = vips_image_get_orientation(image.get());
  h.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
  return h;
}

Result<PictureHeader> ReadPictureHeader(std::string_view path) {
  Result<Fd> file = Fd::OpenRead(path);
  if (!file.ok()) return file.status();
  return ReadPictureHeader(*file, path);
}

NamedKind NamedKindOf(std::string_view path) {
  if (HasSuffix(path, kHeifExts)) return NamedKind::kHeif;
  if (HasSuffix(path, kWebpExts)) return NamedKind::kWebp;
  return NamedKind::kNone;
}

Result<VipsImagePtr> OpenNamed(std::string_view path, NamedKind kind, const OpenOptions& options) {
  Result<Fd> file = Fd::OpenRead(path);
  if (!file.ok()) return file.status();
  return OpenNamed(*file, path, kind, options);
}

Result<VipsImagePtr> OpenNamed(const Fd& file, std::string_view path, NamedKind kind,
                               const OpenOptions& options) {
  if (Status s = StartVips(); !s.ok()) return s;
  const std::string p(path);
  VipsSourcePtr source = SourceOf(file);
  if (source == nullptr) return VipsError("decode " + p);
  VipsImage* out = nullptr;
  int failed = -1;
  switch (kind) {
    case NamedKind::kHeif:
      failed = vips_heifload_source(source.get(), &out, "thumbnail", options.preview ? TRUE : FALSE,
                                    "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case NamedKind::kWebp:
      failed = vips_webpload_source(source.get(), &out, "scale", std::min(options.scale, 1.0),
                                    "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
      break;
    case NamedKind::kNone:
      return Result<VipsImagePtr>::Error("formatUnsupported");
  }
  if (failed != 0) return VipsError("decode " + p, kind == NamedKind::kHeif ? "heif" : "webp");
  VipsImagePtr image(out);
  if (Status s = CheckPixels(vips_image_get_width(out), vips_image_get_height(out), p); !s.ok()) {
    return s;
  }
  // The EXIF orientation of a HEIF picture repeats the turn its container
  // gives (libheif has made it; libvips 8.14 drops the tag for that
  // reason), and a WebP picture keeps its pixels as stored, as a PNG does:
  // without the tag, nothing that follows turns either again.
  vips_image_remove(out, VIPS_META_ORIENTATION);
  return image;
}

VipsImagePtr WrapSrgb(const uint8_t* data, size_t size, int width, int height, int bands) {
  VipsImagePtr image(
      vips_image_new_from_memory(data, size, width, height, bands, VIPS_FORMAT_UCHAR));
  if (image != nullptr) image->Type = VIPS_INTERPRETATION_sRGB;
  return image;
}

Status ToSrgb(VipsImagePtr* image, bool alpha) {
  VipsImage* out = nullptr;
  if (vips_image_get_interpretation(image->get()) != VIPS_INTERPRETATION_sRGB ||
      vips_image_get_format(image->get()) != VIPS_FORMAT_UCHAR) {
    if (vips_colourspace(image->get(), &out, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
      return VipsError("convert to sRGB");
    }
    image->reset(out);
  }
  if (vips_image_get_format(image->get()) != VIPS_FORMAT_UCHAR) {
    if (vips_cast_uchar(image->get(), &out, nullptr) != 0) return VipsError("convert to 8 bits");
    image->reset(out);
  }
  const int bands = vips_image_get_bands(image->get());
  const int want = alpha ? 4 : 3;
  if (bands > want || (bands == 4 && !alpha)) {
    if (vips_extract_band(image->get(), &out, 0, "n", want, nullptr) != 0) {
      return VipsError("take colour bands");
    }
    image->reset(out);
  } else if (bands == 3 && alpha) {
    if (vips_bandjoin_const1(image->get(), &out, 255, nullptr) != 0) return VipsError("add alpha");
    image->reset(out);
  } else if (bands < 3) {
    return Status::Error("picture has " + std::to_string(bands) + " bands");
  }
  return Status();
}

}  // namespace quillet::detail
