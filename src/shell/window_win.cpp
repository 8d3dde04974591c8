// The window on Windows: none yet. OpenDisplay says so, and the program
// serves its pages for a browser instead.
#include "shell/window.h"

namespace quillet {

bool OpenDisplay() {
  return false;
}

Status RunWindow(const WindowOptions&, const std::function<void(Dialogs&)>&) {
  return Status::Error("noWindow");
}

}  // namespace quillet
