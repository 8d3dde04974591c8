/*
 * Opens a file for reading and serves exact or clamped reads at any offset. Both checks use the
 * size recorded when it was opened. Reads of up to 4 KiB are copied from a 64 KiB window that is
 * refilled starting at the requested offset. Larger reads go straight to the descriptor.
 */
#include "media/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "base/files.h"

namespace quillet::detail {

namespace {

constexpr size_t kWindow = 64 * 1024;
constexpr size_t kSmallRead = 4 * 1024;

}  // namespace

Result<FileReader> FileReader::Open(std::string_view path) {
  Result<Fd> fd = Fd::OpenRead(path);
  if (!fd.ok()) return fd.status();
  return Of(std::move(fd).value(), path);
}

Result<FileReader> FileReader::Of(Fd fd, std::string_view path) {
  const Result<FileInfo> st = StatOpen(fd, path);
  if (!st.ok()) return st.status();
  if (st->kind == FileKind::kFolder) return ErrnoStatus("read", path, EISDIR);
  return FileReader(std::move(fd), st->size, std::string(path));
}

FileReader::FileReader(Fd fd, uint64_t size, std::string path)
    : fd_(std::move(fd)), size_(size), path_(std::move(path)) {}

Status FileReader::Fill(uint64_t offset) {
  window_.resize(kWindow);
  window_offset_ = offset;
  window_size_ = 0;
  // A single read may return fewer bytes than asked, so the loop keeps reading until the window is
  // full or the file reports its end.
  while (window_size_ < kWindow) {
    const Result<size_t> n = quillet::ReadAt(fd_, window_.data() + window_size_,
                                             kWindow - window_size_, offset + window_size_, path_);
    if (!n.ok()) return n.status();
    if (*n == 0) break;
    window_size_ += *n;
  }
  return Status();
}

Status FileReader::ReadAt(uint64_t offset, size_t n, void* out) {
  // Written as n > size_ - offset so that offset + n cannot overflow. For example, size 100,
  // offset 10, n 95: 95 > 90, so the read fails.
  if (offset > size_ || n > size_ - offset) return Status::Error("unexpected end of file");
  if (n <= kSmallRead) {
    const bool covered =
        window_size_ > 0 && offset >= window_offset_ && offset + n <= window_offset_ + window_size_;
    if (!covered) {
      if (Status s = Fill(offset); !s.ok()) return s;
      // The fill starts at offset, so n <= window_size_ is enough to cover the read. A shorter
      // window means the file shrank since it was opened.
      if (n > window_size_) return Status::Error("unexpected end of file");
    }
    std::memcpy(out, window_.data() + (offset - window_offset_), n);
    return Status();
  }
  auto* dst = static_cast<char*>(out);
  for (size_t done = 0; done < n;) {
    const Result<size_t> r = quillet::ReadAt(fd_, dst + done, n - done, offset + done, path_);
    if (!r.ok()) return r.status();
    // A zero-byte read before n bytes arrive means the file ended early, so the read fails rather
    // than looping forever.
    if (*r == 0) return Status::Error("unexpected end of file");
    done += *r;
  }
  return Status();
}

Status FileReader::ReadUpTo(uint64_t offset, size_t n, std::string* out) {
  out->clear();
  if (offset >= size_) return Status();
  const size_t len = static_cast<size_t>(std::min<uint64_t>(n, size_ - offset));
  out->resize(len);
  Status s = ReadAt(offset, len, out->data());
  // On failure the partial data is dropped, so callers never see a half-filled string.
  if (!s.ok()) out->clear();
  return s;
}

}  // namespace quillet::detail
