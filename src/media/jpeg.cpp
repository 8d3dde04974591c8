#include "media/jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

namespace quillet::detail {

namespace {

// Larger pictures go to libvips, which decodes them in strips.
constexpr size_t kMaxBytes = size_t{256} << 20;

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

// The decode itself. No C++ object lives in this frame: an error leaves it
// by longjmp. Answers false with the decoder's message in `err`.
bool Decode(const uint8_t* data, size_t size, int shrink, RgbPicture* out, ErrorManager* err) {
  jpeg_decompress_struct cinfo;
  cinfo.err = jpeg_std_error(&err->pub);
  err->pub.error_exit = OnError;
  err->pub.output_message = Quiet;
  err->message[0] = '\0';
  if (setjmp(err->jump) != 0) {
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, data, static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  if (cinfo.jpeg_color_space != JCS_YCbCr || cinfo.num_components != 3) {
    std::snprintf(err->message, sizeof err->message, "colour space %d with %d components",
                  static_cast<int>(cinfo.jpeg_color_space), cinfo.num_components);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
  cinfo.scale_num = 1;
  cinfo.scale_denom = static_cast<unsigned>(shrink);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  // libjpeg rounds the reduced sides up; libvips keeps the whole pixels
  // only (the sides divided and rounded down), from the top left.
  const unsigned width = std::max(1u, cinfo.image_width / static_cast<unsigned>(shrink));
  const unsigned height = std::max(1u, cinfo.image_height / static_cast<unsigned>(shrink));
  const size_t decoded_stride = static_cast<size_t>(cinfo.output_width) * 3;
  const size_t stride = static_cast<size_t>(width) * 3;
  if (decoded_stride * cinfo.output_height > kMaxBytes || width > cinfo.output_width ||
      height > cinfo.output_height) {
    std::snprintf(err->message, sizeof err->message, "%u x %u cannot be decoded here",
                  cinfo.output_width, cinfo.output_height);
    jpeg_destroy_decompress(&cinfo);
    return false;
  }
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
  jpeg_abort_decompress(&cinfo);  // the rows below are not needed
  jpeg_destroy_decompress(&cinfo);
  return true;
}

}  // namespace

Result<RgbPicture> DecodeJpegRgb(const uint8_t* data, size_t size, int shrink) {
  if (shrink != 1 && shrink != 2 && shrink != 4 && shrink != 8) {
    return Result<RgbPicture>::Error("jpeg: shrink must be 1, 2, 4 or 8");
  }
  RgbPicture picture;
  ErrorManager err;
  if (!Decode(data, size, shrink, &picture, &err)) {
    return Result<RgbPicture>::Error(std::string("jpeg: ") + err.message);
  }
  return picture;
}

}  // namespace quillet::detail
