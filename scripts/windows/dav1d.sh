# source: dav1d
# The AV1 decoder: the DLL for the picture libraries, and a static archive
# as well for ffmpeg.exe, which links everything in.
. "$(dirname "$0")/common.sh"
meson_build --default-library both -Denable_tools=false -Denable_tests=false \
  -Denable_examples=false
