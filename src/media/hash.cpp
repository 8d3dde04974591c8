#include "media/hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <numbers>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/text.h"
#include "media/file_reader.h"
#include "media/jpeg.h"
#include "media/segments.h"
#include "media/vips_util.h"

namespace quillet {

namespace {

using detail::VipsError;
using detail::VipsImagePtr;

constexpr size_t kReadBuffer = 256 * 1024;

// JPEG files decode at 1/2, 1/4 or 1/8 scale when the short side stays at
// least this long; the bilinear reduction from there to 64 x 64 sees the
// same picture.
constexpr int kMinDecodedSide = 256;
// JPEG files up to this size are read whole before decoding.
constexpr uint64_t kMaxInMemory = 64 * 1024 * 1024;

struct DigestFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// The 8 x 8 lowest frequencies of the DCT-II of a 64 x 64 block, row by
// row: each row's first eight coefficients, then those columns' first
// eight. Coefficient k of n values is sum x[i] * cos(pi / n * (i + 0.5) * k).
std::array<double, 64> LowDct(const double* grey) {
  constexpr int kN = 64;
  constexpr int kLow = 8;
  static const std::vector<double> cosines = [] {
    std::vector<double> c(kLow * kN);
    for (int k = 0; k < kLow; ++k) {
      for (int i = 0; i < kN; ++i) {
        c[k * kN + i] = std::cos(std::numbers::pi / kN * (i + 0.5) * k);
      }
    }
    return c;
  }();
  double rows[kN][kLow];
  for (int r = 0; r < kN; ++r) {
    for (int k = 0; k < kLow; ++k) {
      double sum = 0;
      for (int i = 0; i < kN; ++i)
        sum += grey[r * kN + i] * cosines[k * kN + i];
      rows[r][k] = sum;
    }
  }
  std::array<double, 64> out{};
  for (int u = 0; u < kLow; ++u) {
    for (int k = 0; k < kLow; ++k) {
      double sum = 0;
      for (int r = 0; r < kN; ++r)
        sum += rows[r][k] * cosines[u * kN + r];
      out[u * kLow + k] = sum;
    }
  }
  return out;
}

// Grey values of `image` (sRGB, three 8-bit bands) scaled to `width` x
// `height` with bilinear interpolation, whatever its proportions.
Result<std::vector<double>> GreyAt(VipsImagePtr image, int width, int height) {
  if (Status s = detail::ToSrgb(&image, false); !s.ok()) return s;
  const double sx = static_cast<double>(width) / vips_image_get_width(image.get());
  const double sy = static_cast<double>(height) / vips_image_get_height(image.get());
  VipsImage* scaled = nullptr;
  if (vips_resize(image.get(), &scaled, sx, "vscale", sy, "kernel", VIPS_KERNEL_LINEAR, "gap", 0.0,
                  nullptr) != 0) {
    return VipsError("scale");
  }
  VipsImagePtr owned(scaled);
  size_t size = 0;
  std::unique_ptr<uint8_t, void (*)(void*)> pixels(
      static_cast<uint8_t*>(vips_image_write_to_memory(scaled, &size)), g_free);
  if (pixels == nullptr) return VipsError("decode");
  if (vips_image_get_width(scaled) != width || vips_image_get_height(scaled) != height ||
      size != static_cast<size_t>(width) * height * 3) {
    return Result<std::vector<double>>::Error("scale: unexpected size");
  }
  std::vector<double> grey(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = pixels.get() + 3 * i;
    grey[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
  }
  return grey;
}

uint64_t HashGrey(const std::vector<double>& grey, HashKind kind) {
  switch (kind) {
    case kAverageHash:
      return detail::AverageHash(grey.data());
    case kDifferenceHash:
      return detail::DifferenceHash(grey.data());
    default:
      return detail::PerceptionHash(grey.data());
  }
}

int HashWidth(HashKind kind) {
  return kind == kDifferenceHash ? 9 : kind == kAverageHash ? 8 : 64;
}
int HashHeight(HashKind kind) {
  return kind == kPerceptionHash ? 64 : 8;
}

Result<uint64_t> HashPicture(VipsImagePtr image, HashKind kind) {
  Result<std::vector<double>> grey = GreyAt(std::move(image), HashWidth(kind), HashHeight(kind));
  if (!grey.ok()) return grey.status();
  return HashGrey(*grey, kind);
}

// The same for pixels decoded without libvips; it scales them as above.
Result<uint64_t> HashPixels(const detail::RgbPicture& picture, HashKind kind) {
  VipsImagePtr image =
      detail::WrapSrgb(picture.rgb.data(), picture.rgb.size(), picture.width, picture.height, 3);
  if (image == nullptr) return VipsError("wrap pixels");
  return HashPicture(std::move(image), kind);
}

// The scale a picture of `width` x `height` decodes at for the hash, where
// its decoder can shrink.
int DecodeShrink(int width, int height) {
  const int side = std::min(width, height);
  for (int shrink : {8, 4, 2}) {
    if (side >= kMinDecodedSide * shrink) return shrink;
  }
  return 1;
}

// Hashes the JPEG at `path` read whole into memory, which spares the
// decoder many small reads: the common camera picture directly, any other
// through libvips. Data the direct decoder fails on is not decoded again:
// libvips runs the same libjpeg.
Result<uint64_t> HashJpegBytes(const std::string& path, detail::FileReader& file, int shrink,
                               HashKind kind) {
  std::unique_ptr<char[]> bytes(new char[file.size()]);
  if (Status s = file.ReadAt(0, file.size(), bytes.get()); !s.ok()) return s;
  Result<std::optional<detail::RgbPicture>> rgb =
      detail::DecodeJpegRgb(reinterpret_cast<const uint8_t*>(bytes.get()), file.size(), shrink);
  if (!rgb.ok()) return Result<uint64_t>::Error("decode " + path + ": " + rgb.message());
  if (rgb->has_value()) return HashPixels(**rgb, kind);
  VipsImage* loaded = nullptr;
  if (vips_jpegload_buffer(bytes.get(), file.size(), &loaded, "shrink", shrink, "access",
                           VIPS_ACCESS_SEQUENTIAL, nullptr) != 0) {
    return VipsError("decode " + path);
  }
  // The image reads the bytes until it goes, within this call.
  return HashPicture(VipsImagePtr(loaded), kind);
}

// HEIF and WebP pictures, by their own decoder only: a HEIF picture
// decoded whole (libheif cannot shrink), as its container turns it; a WebP
// picture shrunk while decoding as a JPEG is.
Result<uint64_t> HashNamed(std::string_view path, detail::NamedKind named, HashKind kind) {
  Result<VipsImagePtr> image = detail::OpenNamed(path, named, {});
  if (!image.ok()) return image.status();
  if (named == detail::NamedKind::kWebp) {
    const int shrink =
        DecodeShrink(vips_image_get_width(image->get()), vips_image_get_height(image->get()));
    if (shrink > 1) image = detail::OpenNamed(path, named, {.scale = 1.0 / shrink});
    if (!image.ok()) return image.status();
  }
  return HashPicture(std::move(image).value(), kind);
}

}  // namespace

namespace detail {

uint64_t AverageHash(const double* grey) {
  double sum = 0;
  for (int i = 0; i < 64; ++i)
    sum += grey[i];
  const double mean = sum / 64;
  uint64_t hash = 0;
  for (int k = 0; k < 64; ++k) {
    if (grey[k] > mean) hash |= uint64_t{1} << (63 - k);
  }
  return hash;
}

uint64_t DifferenceHash(const double* grey) {
  uint64_t hash = 0;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const int k = y * 8 + x;
      if (grey[y * 9 + x] < grey[y * 9 + x + 1]) hash |= uint64_t{1} << (63 - k);
    }
  }
  return hash;
}

uint64_t PerceptionHash(const double* grey) {
  const std::array<double, 64> low = LowDct(grey);
  std::array<double, 64> sorted = low;
  std::sort(sorted.begin(), sorted.end());
  const double median = (sorted[31] + sorted[32]) / 2;
  uint64_t hash = 0;
  for (int k = 0; k < 64; ++k) {
    if (low[static_cast<size_t>(k)] > median) hash |= uint64_t{1} << (63 - k);
  }
  return hash;
}

}  // namespace detail

Result<std::string> HashFile(std::string_view path) {
  Result<detail::FileReader> file = detail::FileReader::Open(path);
  if (!file.ok()) return file.status();
  AdviseSequential(file->descriptor());

  std::unique_ptr<EVP_MD_CTX, DigestFree> ctx(EVP_MD_CTX_new());
  if (ctx == nullptr || EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) != 1) {
    return Result<std::string>::Error("md5: cannot start");
  }
  std::unique_ptr<char[]> buffer(new char[kReadBuffer]);
  for (;;) {
    const Result<size_t> n = ReadSome(file->descriptor(), buffer.get(), kReadBuffer, path);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    EVP_DigestUpdate(ctx.get(), buffer.get(), *n);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
    return Result<std::string>::Error("md5: cannot finish");
  }
  return HexText({digest, length});
}

Result<uint64_t> HashImage(std::string_view path, HashKind kind) {
  if (!HasSuffix(path, kImageExts)) return Result<uint64_t>::Error("formatUnsupported");
  if (kind < kAverageHash || kind > kPerceptionHash) {
    return Result<uint64_t>::Error("unknown picture hash kind " +
                                   std::to_string(static_cast<unsigned>(kind)));
  }
  if (const detail::NamedKind named = detail::NamedKindOf(path);
      named != detail::NamedKind::kNone) {
    return HashNamed(path, named, kind);
  }
  if (Status s = detail::StartVips(); !s.ok()) return s;
  Result<detail::FileReader> file = detail::FileReader::Open(path);
  if (!file.ok()) return file.status();
  const std::string p(path);
  detail::VipsSourcePtr source = detail::SourceOf(file->descriptor());
  if (source == nullptr) return VipsError("decode " + p);
  VipsImage* loaded = nullptr;
  if (Result<detail::JpegFrame> frame = detail::ReadJpegFrame(*file); frame.ok()) {
    if (Status s = CheckPixels(frame->width, frame->height, p); !s.ok()) return s;
    const int shrink = DecodeShrink(frame->width, frame->height);
    if (file->size() <= kMaxInMemory) return HashJpegBytes(p, *file, shrink, kind);
    if (vips_jpegload_source(source.get(), &loaded, "access", VIPS_ACCESS_SEQUENTIAL, "shrink",
                             shrink, nullptr) != 0) {
      loaded = nullptr;
    }
  } else {
    if (Status s = detail::CheckJpegOrPng(source.get(), p); !s.ok()) return s;
    loaded =
        vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr);
    if (loaded != nullptr) {
      if (Status s = CheckPixels(vips_image_get_width(loaded), vips_image_get_height(loaded), p);
          !s.ok()) {
        g_object_unref(loaded);
        return s;
      }
    }
  }
  if (loaded == nullptr) return VipsError("decode " + p);
  return HashPicture(VipsImagePtr(loaded), kind);
}

}  // namespace quillet
