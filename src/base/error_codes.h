// The error codes the program answers to the pages: every error a bound
// method answers is one of these, alone ("folderUnreadable") or, for the
// codes of kDetailedErrorCodes, followed by ": " and what it is about
// ("storageMissing: /media/usb/albums"). The pages show each through the
// text of "e.<code>" in their message tables (gui/src/locales/*.js; a
// detail takes the place of {0}); a test of the pages reads these lists
// and checks that both tables have every text. Paths, system messages and
// library texts never reach the pages: they go to the log where the error
// is made, and the binding layer answers kInternalError for any other
// text (see IsListedError). Pure; any thread.
#pragma once

#include <array>
#include <string_view>

namespace quillet {

/// Codes answered alone.
inline constexpr auto kErrorCodes = std::to_array<std::string_view>({
    "backupNested",      "backupUnset",       "databaseFull",      "exifMissing",
    "folderExists",      "folderNameInvalid", "folderNotAbsolute", "folderOfProgram",
    "folderUnreadable",  "folderUnwritable",  "foldersNested",     "formatNotEditable",
    "formatUnsupported", "internalError",     "noWindow",          "notFolder",
    "notLibraryFile",    "sourcesKept",       "storageEmpty",      "storageFull",
    "storageUnreadable",
});

/// Codes followed by ": " and a detail: the folder, the method's name, the
/// record's id or the argument that was refused.
inline constexpr auto kDetailedErrorCodes = std::to_array<std::string_view>({
    "argumentInvalid",
    "backupForeign",
    "backupMissing",
    "mediaNotFound",
    "storageMissing",
});

/// The error of anything that went wrong in a way the pages have no text
/// for: the original error goes to the log.
inline constexpr std::string_view kInternalError = "internalError";

/// Whether `code` is in one of the lists, alone. For checking the
/// program's code constants when compiling (static_assert).
constexpr bool IsErrorCode(std::string_view code) {
  for (std::string_view c : kErrorCodes) {
    if (c == code) return true;
  }
  for (std::string_view c : kDetailedErrorCodes) {
    if (c == code) return true;
  }
  return false;
}

/// Whether `text` is an error the pages have a text for: a code of
/// kErrorCodes as it is, or one of kDetailedErrorCodes followed by ": "
/// and a detail.
constexpr bool IsListedError(std::string_view text) {
  for (std::string_view c : kErrorCodes) {
    if (c == text) return true;
  }
  for (std::string_view c : kDetailedErrorCodes) {
    if (text.size() > c.size() + 2 && text.starts_with(c) && text.substr(c.size(), 2) == ": ") {
      return true;
    }
  }
  return false;
}

}  // namespace quillet
