// Quillet: a desktop library of photos and videos.
#include "base/registry.h"
#include "base/startup.h"
#include "data/ids.h"

int main(int argc, char** argv) {
  quillet::Boot(argc > 0 && argv[0] != nullptr ? argv[0] : "quillet");
  quillet::Ids();  // fixes the identifier generator's worker id at start
  quillet::Services();
  quillet::LogDebug("started",
                    {{"dir", quillet::Context().dir}, {"name", quillet::Context().name}});
  return 0;
}
