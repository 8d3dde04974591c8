// Quillet: a desktop library of photos and videos.
#include "base/registry.h"
#include "base/startup.h"
#include "net/htp.h"

int main(int argc, char** argv) {
  using namespace quillet;
  // The folder, name, configuration and logger; exits with status 1 when
  // the log file cannot be set up.
  Boot(argc > 0 && argv[0] != nullptr ? argv[0] : "quillet");
  Services();
  InitHtp(Context().conf);
  LogDebug("started", {{"dir", Context().dir}, {"name", Context().name}});
  return 0;
}
