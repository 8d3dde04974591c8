# source: ffmpeg
# ffmpeg.exe alone, linked statically, with only what making a poster from a
# video takes: the QuickTime/MP4 reader, the usual camera and phone video
# codecs (AV1 through dav1d), the filters the program inserts to turn the
# frame upright and scale it, and JPEG and PNG writers for one picture.
# Input comes from a file or a pipe; nothing reaches the network.
. "$(dirname "$0")/common.sh"
./configure --prefix="$PREFIX" --enable-cross-compile --target-os=mingw32 --arch=x86_64 \
  --cross-prefix="$HOST-" --cc="$CC" --cxx="$CXX" \
  --pkg-config=pkg-config --pkg-config-flags=--static \
  --disable-shared --enable-static --extra-ldflags=-static \
  --disable-autodetect --disable-everything --disable-debug --disable-doc --disable-network \
  --disable-ffplay --disable-ffprobe --disable-avdevice --disable-postproc \
  --disable-pthreads --enable-w32threads --enable-zlib --enable-libdav1d \
  --enable-protocol=file,pipe \
  --enable-demuxer=mov,image2 \
  --enable-muxer=image2,image2pipe \
  --enable-decoder=h264,hevc,mpeg4,h263,mpeg2video,vp8,vp9,libdav1d,prores,mjpeg,png \
  --enable-parser=h264,hevc,mpeg4video,h263,mpegvideo,vp8,vp9,av1,mjpeg,png \
  --enable-encoder=mjpeg,png \
  --enable-filter=scale,format,null,transpose,hflip,vflip,rotate
make -j "$JOBS" ffmpeg.exe
install -m 755 ffmpeg.exe "$PREFIX/bin/"
