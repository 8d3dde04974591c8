// The pages built from gui/ and embedded in the program. Any thread.
#pragma once

#include "http/server.h"

namespace quillet {

/// The embedded pages by URL path.
const PageFiles& EmbeddedPages();

}  // namespace quillet
