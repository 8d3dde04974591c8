// Finding media files below a folder. Runs on the caller's thread.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillet {

/// The name patterns of the media extensions, "*" + extension, in the order
/// of kMediaExts.
std::vector<std::string> MediaPatterns();

/// Whether a link to a file counts as the file. Links to folders are never
/// walked.
enum class FileLinks { kTaken, kLeftOut };

/// The files below `root`, root included, whose names match one of
/// `patterns` (case-sensitive shell patterns over the name only), links to
/// regular files among them unless `links` leaves them out. Folders
/// are walked root first, each folder's entries in byte order of their
/// names, descending where a sub-folder comes in that order; within a
/// folder the matches are grouped by pattern, in the order of the
/// patterns. Folder names are taken literally, whatever they contain. A
/// folder that cannot be read, or a missing root, gives no paths.
std::vector<std::string> Glob(std::string_view root, std::span<const std::string> patterns,
                              FileLinks links = FileLinks::kTaken);

}  // namespace quillet
