// The program's window: a GTK window holding a WebKit view of the loopback
// pages, and the native folder and save dialogs the pages ask for. Run
// owns the GTK main loop on the main thread; the dialogs may be asked for
// from any other thread and wait for the main thread to show them.
#pragma once

#include <functional>
#include <string>

#include "base/status.h"

namespace quillet {

/// The program's application id: the name of its desktop entry and of its
/// icon in the icon theme, and the window's class, so that the desktop ties
/// the window to the entry and shows the icon on it and in the dock.
inline constexpr char kAppId[] = "org.quillet.Quillet";

struct WindowOptions {
  std::string title;
  // The window's icon when the icon theme has none named kAppId (a program
  // that is not installed).
  std::string icon_file;
  int width = 800;
  int height = 600;
  std::string url;  // loaded at start; the window is shown once it has loaded
};

/// The dialogs of a running window.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  /// The chosen folder, "" when cancelled.
  virtual Result<std::string> ChooseFolder() = 0;
  /// The chosen file path, "" when cancelled; opens in `folder` proposing `name`.
  virtual Result<std::string> ChooseSaveFile(const std::string& folder,
                                             const std::string& name) = 0;
};

/// Whether a display can be opened (GTK initialised, the program named
/// kAppId); false without one.
bool OpenDisplay();

/// Runs the window until it is closed. `started` gets the dialogs once the
/// window exists. Call OpenDisplay first.
Status RunWindow(const WindowOptions& options, const std::function<void(Dialogs&)>& started);

}  // namespace quillet
