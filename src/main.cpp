// Quillet: a desktop library of photos and videos.
#include "base/registry.h"
#include "base/startup.h"

int main(int argc, char** argv) {
  quillet::Boot(argc > 0 && argv[0] != nullptr ? argv[0] : "quillet");
  quillet::Services();
  quillet::LogDebug("started", {{"dir", quillet::Context().dir}, {"name", quillet::Context().name}});
  return 0;
}
