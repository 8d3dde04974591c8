#include "media/jpeg.h"

#include <jpeglib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <string>
#include <utility>

namespace quillet::detail {

namespace {

// What libjpeg may hold for a whole picture; having no backing store, it
// fails rather than hold more.
constexpr long kMaxMemory = 1L << 30;

enum class Outcome { kDecoded, kElsewhere, kFailed };

struct ErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnError(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void Quiet(j_common_ptr) {}

// The coefficients libjpeg holds for the whole picture when every scan must
// be read before the first row comes out (progressive files, and sequential
// ones with a scan per component); none otherwise.
size_t BufferedCoefficients(jpeg_decompress_struct* cinfo) {
  if (!jpeg_has_multiple_scans(cinfo)) return 0;
  size_t bytes = 0;
  for (int c = 0; c < cinfo->num_components; ++c) {
    const jpeg_component_info& comp = cinfo->comp_info[c];
    bytes += size_t{comp.width_in_blocks} * comp.height_in_blocks * sizeof(JBLOCK);
  }
  return bytes;
}

// The decode itself. No C++ object lives in this frame: an error leaves it
// by longjmp. Anything but kDecoded comes with the reason in `err`.
Outcome Decode(const uint8_t* data, size_t size, int shrink, size_t max_output, RgbPicture* out,
               ErrorManager* err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err->pub);
  err->pub.error_exit = OnError;
  err->pub.output_message = Quiet;
  err->message[0] = '\0';
  if (setjmp(err->jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return Outcome::kFailed;
  }
  jpeg_create_decompress(&cinfo);
  cinfo.mem->max_memory_to_use = kMaxMemory;
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  // libvips runs the same libjpeg, without a limit, and would hold the same
  // coefficients: a picture of any colour space that needs more than the
  // limit for them alone fails here rather than go on to libvips, where a
  // frame header that claims 65000 x 65000 costs gigabytes and minutes.
  if (const size_t coefficients = BufferedCoefficients(&cinfo);
      coefficients > static_cast<size_t>(kMaxMemory)) {
    std::snprintf(err->message, sizeof err->message, "%u x %u needs %zu MiB of coefficients",
                  cinfo.image_width, cinfo.image_height, coefficients >> 20);
    jpeg_destroy_decompress(&cinfo);
    return Outcome::kFailed;
  }
  if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3) {
    std::snprintf(err->message, sizeof err->message, "colour space %d with %d components",
                  static_cast<int>(cinfo.jpeg_color_space), cinfo.num_components);
    jpeg_destroy_decompress(&cinfo);
    return Outcome::kElsewhere;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(shrink);
  cinfo.out_color_space = JCS_RGB;
  jpeg_calc_output_dimensions(&cinfo);
  const size_t decoded_stride = static_cast<size_t>(cinfo.output_width) * 3;
  if (decoded_stride * cinfo.output_height > max_output) {
    std::snprintf(err->message, sizeof err->message, "%u x %u cannot be decoded here",
                  cinfo.output_width, cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return Outcome::kElsewhere;
  }
  jpeg_start_decompress(&cinfo);
  // libjpeg rounds the reduced sides up; libvips keeps the whole pixels
  // only (the sides divided and rounded down), from the top left.
  const unsigned width = std::max(1u, cinfo.image_width / static_cast<unsigned>(shrink));
  const unsigned height = std::max(1u, cinfo.image_height / static_cast<unsigned>(shrink));
  const size_t stride = static_cast<size_t>(width) * 3;
  out->width = static_cast<int>(width);
  out->height = static_cast<int>(height);
  // Rows are decoded whole into the picture, each over the start of the
  // next, and the last one into a row of its own.
  out->rgb.resize(stride * height + decoded_stride);
  while (cinfo.output_scanline < height) {
    JSAMPROW row = out->rgb.data() + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  out->rgb.resize(stride * height);
  // The rows below are not needed; destroying the decoder mid-picture is
  // allowed.
  jpeg_destroy_decompress(&cinfo);
  return Outcome::kDecoded;
}

}  // namespace

Result<std::optional<RgbPicture>> DecodeJpegRgb(const uint8_t* data, size_t size, int shrink,
                                                size_t max_output) {
  if (shrink != 1 && shrink != 2 && shrink != 4 && shrink != 8) {
    return Result<std::optional<RgbPicture>>::Error("jpeg: shrink must be 1, 2, 4 or 8");
  }
  RgbPicture picture;
  ErrorManager err;
  switch (Decode(data, size, shrink, max_output, &picture, &err)) {
    case Outcome::kDecoded:
      return std::optional<RgbPicture>(std::move(picture));
    case Outcome::kElsewhere:
      return std::optional<RgbPicture>();
    case Outcome::kFailed:
      break;
  }
  return Result<std::optional<RgbPicture>>::Error(std::string("jpeg: ") + err.message);
}

}  // namespace quillet::detail
