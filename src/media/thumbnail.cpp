#include "media/thumbnail.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/atomic_file.h"
#include "base/beneath.h"
#include "base/files.h"
#include "base/log.h"
#include "base/process.h"
#include "base/text.h"
#include "media/attrs.h"
#include "media/exec.h"
#include "media/file_reader.h"
#include "media/jpeg.h"
#include "media/pixel_budget.h"
#include "media/vips_util.h"

namespace quillet {

namespace {

using detail::VipsError;
using detail::VipsImagePtr;

// A damaged JPEG is read whole to be decoded again; larger files are not.
constexpr uint64_t kMaxDamagedJpegFile = 256 << 20;

// ffmpeg decodes one frame; a video that keeps it busy longer is broken.
constexpr std::chrono::seconds kFrameTimeLimit(60);

struct GFree {
  void operator()(const uint8_t* p) const { g_free(const_cast<uint8_t*>(p)); }
};

Result<Picture> ToPicture(VipsImagePtr image) {
  if (Status s = detail::ToSrgb(&image, true); !s.ok()) return s;
  size_t size = 0;
  void* memory = vips_image_write_to_memory(image.get(), &size);
  if (memory == nullptr) return VipsError("decode");
  std::shared_ptr<const uint8_t> rgba(static_cast<const uint8_t*>(memory), GFree());
  return Picture(vips_image_get_width(image.get()), vips_image_get_height(image.get()),
                 std::move(rgba));
}

// A vips image over the picture's samples; the picture must outlive it.
Result<VipsImagePtr> ImageOf(const Picture& picture) {
  if (Status s = detail::StartVips(); !s.ok()) return s;
  VipsImagePtr image = detail::WrapSrgb(picture.rgba().data(), picture.rgba().size(),
                                        picture.width(), picture.height(), 4);
  if (image == nullptr) return VipsError("encode");
  return image;
}

int PositiveAttr(const Attrs& attrs, const char* name) {
  auto it = attrs.find(name);
  if (it == attrs.end()) return 0;
  int v = 0;
  return std::sscanf(it->second.c_str(), "%d", &v) == 1 && v > 0 ? v : 0;
}

// `image` as a picture, also saved at `dst` when given.
Result<Picture> Finish(VipsImagePtr image, std::string_view dst) {
  Result<Picture> picture = ToPicture(std::move(image));
  if (!picture.ok() || dst.empty()) return picture;
  if (Status s = MakeDir(DirName(dst)); !s.ok()) return s;
  if (Status s = picture->Save(dst); !s.ok()) return s;
  return picture;
}

// A JPEG that libvips gave up on, decoded again by the direct decoder,
// which takes every warning: libvips's loader fails after a hundred of
// them, and a photo cut short with restart markers, as cameras write
// them, has one for each marker missing. What is there is shown, the
// rest as libjpeg fills it, as every viewer shows such a file. The
// picture decodes at the smallest scale that still covers the box, and
// is then turned upright and scaled as ThumbnailPhoto does.
Result<Picture> ThumbnailDamagedJpeg(const Fd& file, std::string_view src, std::string_view dst,
                                     const detail::PictureHeader& header,
                                     const detail::BoxSize& box) {
  Result<Fd> own = file.Dup();
  if (!own.ok()) return own.status();
  Result<detail::FileReader> reader = detail::FileReader::Of(std::move(own).value(), src);
  if (!reader.ok()) return reader.status();
  if (reader->size() > kMaxDamagedJpegFile) {
    return Result<Picture>::Error("decode " + std::string(src) + ": too large to decode whole");
  }
  std::string bytes;
  if (Status s = reader->ReadUpTo(0, reader->size(), &bytes); !s.ok()) return s;
  const bool turn = header.orientation >= 5;
  const int box_width = turn ? box.height : box.width;
  const int box_height = turn ? box.width : box.height;
  int shrink = 1;
  for (int s : {8, 4, 2}) {
    if (header.width / s >= box_width && header.height / s >= box_height) {
      shrink = s;
      break;
    }
  }
  Result<std::optional<detail::RgbPicture>> rgb =
      detail::DecodeJpegRgb(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), shrink,
                            static_cast<size_t>(kMaxPicturePixels) * 3);
  if (!rgb.ok()) return Result<Picture>::Error("decode " + std::string(src) + ": " + rgb.message());
  if (!rgb->has_value()) {
    return Result<Picture>::Error("decode " + std::string(src) + ": not a YCbCr picture");
  }
  const detail::RgbPicture& pixels = **rgb;
  VipsImagePtr image =
      detail::WrapSrgb(pixels.rgb.data(), pixels.rgb.size(), pixels.width, pixels.height, 3);
  if (image == nullptr) return VipsError("decode " + std::string(src));
  if (header.orientation != 1) {
    VipsImage* copy = nullptr;
    if (vips_copy(image.get(), &copy, nullptr) != 0) return VipsError("turn " + std::string(src));
    image.reset(copy);
    vips_image_set_int(copy, VIPS_META_ORIENTATION, header.orientation);
    VipsImage* upright = nullptr;
    if (vips_autorot(copy, &upright, nullptr) != 0) return VipsError("turn " + std::string(src));
    image.reset(upright);
  }
  VipsImage* out = nullptr;
  if (vips_thumbnail_image(image.get(), &out, box.width, "height", box.height, "size",
                           VIPS_SIZE_BOTH, "crop", VIPS_INTERESTING_CENTRE, "no_rotate", TRUE,
                           nullptr) != 0) {
    return VipsError("decode " + std::string(src));
  }
  // The pixels are read here, while `pixels` still holds them.
  return Finish(VipsImagePtr(out), dst);
}

Result<Picture> ThumbnailPhoto(const Fd& file, std::string_view src, std::string_view dst,
                               const std::vector<int>& sizes, Enlarge enlarge) {
  Result<detail::PictureHeader> header = detail::ReadPictureHeader(file, src);
  if (!header.ok()) return header.status();
  if (Status s = CheckPixels(header->width, header->height, src); !s.ok()) return s;
  const bool turn = header->jpeg && header->orientation >= 5;
  const int width = turn ? header->height : header->width;
  const int height = turn ? header->width : header->height;
  const detail::BoxSize box = detail::FitBox(width, height, sizes, enlarge);

  // Loads only as much of the picture as the box needs (JPEG files shrink
  // while decoding), turns it upright and crops the last pixel of rounding.
  // libvips fails on errors only, not on warnings (its default); the
  // pixels are decoded, and a damaged file found, in Finish.
  detail::VipsSourcePtr source = detail::SourceOf(file);
  if (source == nullptr) return VipsError("decode " + std::string(src));
  VipsImage* out = nullptr;
  Result<Picture> made =
      vips_thumbnail_source(source.get(), &out, box.width, "height", box.height, "size",
                            VIPS_SIZE_BOTH, "crop", VIPS_INTERESTING_CENTRE, "no_rotate",
                            header->jpeg ? FALSE : TRUE, nullptr) != 0
          ? Result<Picture>(VipsError("decode " + std::string(src)))
          : Finish(VipsImagePtr(out), dst);
  if (made.ok() || !header->jpeg) return made;
  Result<Picture> again = ThumbnailDamagedJpeg(file, src, dst, *header, box);
  if (!again.ok()) return made;
  LogDebug("decoded despite libvips's error",
           {{"path", std::string(src)}, {"error", made.message()}});
  return again;
}

// HEIF and WebP pictures, read by their own decoder only and shrunk while
// loading as vipsthumbnail does: a HEIF file's preview when it is larger
// than the box (else the picture, which libheif decodes whole), a WebP
// decoded near the box's size by libwebp. Both come out as the file shows
// them, HEIF turned by its container once and WebP as stored.
Result<Picture> ThumbnailNamed(const Fd& file, std::string_view src, std::string_view dst,
                               const std::vector<int>& sizes, detail::NamedKind kind,
                               Enlarge enlarge) {
  Result<VipsImagePtr> image = detail::OpenNamed(file, src, kind, {});
  if (!image.ok()) return image.status();
  const int width = vips_image_get_width(image->get());
  const int height = vips_image_get_height(image->get());
  const detail::BoxSize box = detail::FitBox(width, height, sizes, enlarge);
  if (kind == detail::NamedKind::kHeif) {
    Result<VipsImagePtr> preview = detail::OpenNamed(file, src, kind, {.preview = true});
    if (!preview.ok()) return preview.status();
    if (vips_image_get_width(preview->get()) > box.width &&
        vips_image_get_height(preview->get()) > box.height) {
      image = std::move(preview);
    }
  } else {
    const double scale =
        std::max(static_cast<double>(box.width) / width, static_cast<double>(box.height) / height);
    if (scale < 1) image = detail::OpenNamed(file, src, kind, {.scale = scale});
    if (!image.ok()) return image.status();
  }
  VipsImage* out = nullptr;
  if (vips_thumbnail_image(image->get(), &out, box.width, "height", box.height, "size",
                           VIPS_SIZE_BOTH, "crop", VIPS_INTERESTING_CENTRE, "no_rotate", TRUE,
                           nullptr) != 0) {
    return VipsError("decode " + std::string(src));
  }
  return Finish(VipsImagePtr(out), dst);
}

Result<Picture> ThumbnailVideo(std::string_view src, std::string_view dst,
                               const std::vector<int>& sizes, Enlarge enlarge) {
  if (dst.empty()) return Result<Picture>::Error("no file for the first frame");
  if (!Exist(dst)) {
    Result<Fd> video = Fd::OpenRead(src);
    if (!video.ok()) return video.status();
    if (Status s = MakeVideoFrame(*video, src, "", dst); !s.ok()) return s;
  }
  return ThumbnailMedia(dst, "", sizes, enlarge);
}

}  // namespace

namespace detail {

BoxSize FitBox(int width, int height, const std::vector<int>& sizes, Enlarge enlarge) {
  BoxSize box{width, height};
  if (sizes.size() == 1 && sizes[0] > 0) {
    box = {sizes[0], sizes[0]};
  } else if (sizes.size() >= 2 && sizes[0] > 0 && sizes[1] > 0) {
    box = {sizes[0], sizes[1]};
  }
  const auto pw = static_cast<float>(width);
  const auto ph = static_cast<float>(height);
  const auto bw = static_cast<float>(box.width);
  const auto bh = static_cast<float>(box.height);
  const float d = pw / ph - bw / bh;
  if (d < 0) box.width = static_cast<int>(bh / ph * pw);
  if (d > 0) box.height = static_cast<int>(bw / pw * ph);
  // A very narrow picture would round to nothing.
  box.width = std::max(box.width, 1);
  box.height = std::max(box.height, 1);
  if (enlarge == Enlarge::kNo && (box.width > width || box.height > height)) {
    box = {width, height};
  }
  return box;
}

}  // namespace detail

Result<std::string> Picture::Encode(std::string_view ext, int quality) const {
  const bool jpeg = HasSuffix(ext, kJpegExts) && (ext.size() == 4 || ext.size() == 5);
  const bool png = HasSuffix(ext, {".png"}) && ext.size() == 4;
  if (!jpeg && !png) return Result<std::string>::Error("formatUnsupported");
  Result<VipsImagePtr> image = ImageOf(*this);
  if (!image.ok()) return image.status();
  void* buffer = nullptr;
  size_t size = 0;
  if (jpeg) {
    VipsImage* rgb = nullptr;
    if (vips_extract_band(image->get(), &rgb, 0, "n", 3, nullptr) != 0) return VipsError("encode");
    VipsImagePtr owned(rgb);
    if (vips_jpegsave_buffer(rgb, &buffer, &size, "Q", quality, nullptr) != 0) {
      return VipsError("encode");
    }
  } else if (vips_pngsave_buffer(image->get(), &buffer, &size, nullptr) != 0) {
    return VipsError("encode");
  }
  std::string out(static_cast<const char*>(buffer), size);
  g_free(buffer);
  return out;
}

Status Picture::Save(std::string_view path) const {
  const size_t dot = path.find_last_of("./");
  const std::string_view ext =
      dot == std::string_view::npos || path[dot] != '.' ? std::string_view() : path.substr(dot);
  Result<std::string> bytes = Encode(ext);
  if (!bytes.ok()) return bytes.status();
  Result<AtomicFile> file = AtomicFile::Create(path);
  if (!file.ok()) return file.status();
  if (Status s = file->Write(*bytes); !s.ok()) return s;
  return file->Commit().status();
}

Result<Picture> ThumbnailMedia(std::string_view src, std::string_view dst,
                               const std::vector<int>& sizes, Enlarge enlarge) {
  if (HasSuffix(src, kImageExts) || detail::NamedKindOf(src) != detail::NamedKind::kNone) {
    Result<Fd> file = Fd::OpenRead(src);
    if (!file.ok()) return file.status();
    return ThumbnailFile(*file, src, sizes, enlarge, dst);
  }
  if (HasSuffix(src, kVideoExts)) return ThumbnailVideo(src, dst, sizes, enlarge);
  return Result<Picture>::Error("formatUnsupported");
}

Result<Picture> ThumbnailFile(const Fd& file, std::string_view name, const std::vector<int>& sizes,
                              Enlarge enlarge, std::string_view dst) {
  // The named kinds first: in kImageExts too, they are still read so.
  if (const detail::NamedKind kind = detail::NamedKindOf(name); kind != detail::NamedKind::kNone) {
    return ThumbnailNamed(file, name, dst, sizes, kind, enlarge);
  }
  if (HasSuffix(name, kImageExts)) return ThumbnailPhoto(file, name, dst, sizes, enlarge);
  return Result<Picture>::Error("formatUnsupported");
}

Status MakeVideoFrame(const Fd& video, std::string_view name, std::string_view folder,
                      std::string_view below) {
  const std::string dst = folder.empty() ? std::string(below) : JoinPath(folder, below);
  Result<Fd> own = video.Dup();
  if (!own.ok()) return own.status();
  Result<detail::FileReader> reader = detail::FileReader::Of(std::move(own).value(), name);
  if (!reader.ok()) return reader.status();
  Attrs attrs;
  if (Status s = detail::ReadVideoAttrs(*reader, name, &attrs); !s.ok()) return s;
  int width = PositiveAttr(attrs, "Width");
  int height = PositiveAttr(attrs, "Height");
  // ffmpeg turns the frame upright; a quarter turn either way swaps the
  // sides.
  const std::string& turn = attrs["Orientation"];
  if (turn == "-90" || turn == "90") std::swap(width, height);
  // ffmpeg would scale the frame to the size the track header claims, and
  // decode one as large as its stream claims unless told the most.
  if (Status s = CheckPixels(width, height, name); !s.ok()) return s;
  static const std::string kMaxPixels = std::to_string(kMaxPicturePixels);
  if (Status s = folder.empty()          ? MakeDir(DirName(dst))
                 : DirName(below) == "." ? Status()
                                         : MakeDirBelow(folder, DirName(below));
      !s.ok()) {
    return s;
  }

  // The container is named rather than guessed from the bytes, so no
  // other demuxer ever reads a file the library took for a video. ffmpeg
  // reads the video from the descriptor it is given, so the file it
  // decodes is the one opened here, whatever its name meanwhile. It reads
  // "%d" in an output name as a frame number (unless told to update one
  // file), a "name:" prefix as a protocol, and a name that begins with "-"
  // as an option: the frame goes by its temporary name in the frame's
  // folder, in which ffmpeg runs. That name has no extension to pick a
  // format by, so the format and codec are named. ffmpeg overwrites the
  // empty file in place, and it takes the poster's name only when
  // complete.
  Result<AtomicFile> frame = AtomicFile::Create(dst);
  if (!frame.ok()) return frame.status();
  const std::string size = std::to_string(width) + "*" + std::to_string(height);
  const char* codec = LowerExtension(dst) == ".png" ? "png" : "mjpeg";
  if (Status s = Exec({{"/ffmpeg", "-y", "-max_pixels", kMaxPixels, "-f", "mov", "-i",
                        GivenFileName(video), "-s", size, "-vframes", "1", "-f", "image2",
                        "-update", "1", "-c:v", codec, "./" + BaseName(frame->temp_path())}},
                      kFrameTimeLimit, DirName(dst), &video);
      !s.ok()) {
    return s;
  }
  if (const Result<FileInfo> st = StatOpen(frame->file(), frame->temp_path());
      !st.ok() || st->size == 0) {
    return Status::Error("ffmpeg wrote no frame");
  }
  return frame->Commit().status();
}

Status CheckPicture(std::string_view path) {
  Result<Fd> file = Fd::OpenRead(path);
  if (!file.ok()) return file.status();
  return CheckPicture(*file, path);
}

Status CheckPicture(const Fd& file, std::string_view name) {
  if (const detail::NamedKind kind = detail::NamedKindOf(name); kind != detail::NamedKind::kNone) {
    return detail::OpenNamed(file, name, kind, {}).status();
  }
  return detail::ReadPictureHeader(file, name).status();
}

}  // namespace quillet
