#!/usr/bin/env bash
# Makes the seed corpora of the fuzz targets in the folder given as $1:
# jpg/, png/, mp4/, heic/ and webp/ hold small real files made by vips,
# ffmpeg and exiftool (as the media tests make theirs), address/ request targets for
# the files the media address target stores. Made again only when this
# script is newer than what it made.
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ -f "$out/made" ] && [ "$out/made" -nt "$here/seeds.sh" ]; then exit 0; fi

work=$(mktemp -d "${TMPDIR:-/tmp}/quillet-seeds-XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/jpg" "$work/png" "$work/mp4" "$work/heic" "$work/webp" "$work/address"
exif() { exiftool -q -q -overwrite_original "$@"; }

# Photos: tags in both byte orders, a turned one with its own size tags
# and a thumbnail, a progressive one, comments of every text kind.
vips gaussnoise "$work/jpg/plain.jpg" 16 12
vips gaussnoise "$work/thumb.jpg" 8 8
cp "$work/jpg/plain.jpg" "$work/jpg/tags-mm.jpg"
exif -Make=Canon -Model=EOS -DateTimeOriginal='2020:01:01 00:00:00' -GPSLatitude=22.5 \
  -GPSLatitudeRef=N -GPSLongitude=113.25 -GPSLongitudeRef=E "$work/jpg/tags-mm.jpg"
cp "$work/jpg/plain.jpg" "$work/jpg/tags-ii.jpg"
exif -ExifByteOrder=Little-endian -Make=Nikon -CreateDate='2019:02:03 04:05:06' \
  -GPSAltitude=12.5 -GPSTimeStamp=10:20:30 "$work/jpg/tags-ii.jpg"
cp "$work/jpg/plain.jpg" "$work/jpg/turned.jpg"
exif -Orientation#=6 -ExifImageWidth=16 -ExifImageHeight=12 \
  "-ThumbnailImage<=$work/thumb.jpg" "$work/jpg/turned.jpg"
cp "$work/jpg/plain.jpg" "$work/jpg/comments.jpg"
exif -UserComment=hello -XPComment=world -ImageDescription=café -Artist=me \
  -LensModel=50mm "$work/jpg/comments.jpg"
vips jpegsave "$work/jpg/plain.jpg" "$work/jpg/progressive.jpg" --interlace

# PNG: plain grey, and colour with an eXIf chunk.
vips gaussnoise "$work/png/plain.png" 12 8
ffmpeg -v error -y -f lavfi -i testsrc2=size=16x12 -frames:v 1 "$work/png/colour.png"
exif -Make=Canon -DateTimeOriginal='2020:01:01 00:00:00' -Orientation#=3 "$work/png/colour.png"
cp "$work/png/plain.png" "$work/png/gps.png"
exif -GPSLatitude=45 -GPSLatitudeRef=S -GPSLongitude=7 -GPSLongitudeRef=W "$work/png/gps.png"

# HEIF: a HEVC grid as vips writes it, with the EXIF block vips writes
# and with exiftool's tags; AVIF (one picture, no grid) likewise; one
# without any EXIF block.
tags=(-Make=Canon -DateTimeOriginal='2020:01:01 00:00:00' -GPSLatitude=22.5 -GPSLatitudeRef=S
  -GPSLongitude=113.25 -GPSLongitudeRef=W -Orientation#=6)
vips copy "$work/png/colour.png" "$work/heic/plain.heic[compression=hevc]"
cp "$work/heic/plain.heic" "$work/heic/tags.heic"
exif "${tags[@]}" "$work/heic/tags.heic"
vips copy "$work/png/colour.png" "$work/heic/plain.avif[compression=av1]"
cp "$work/heic/plain.avif" "$work/heic/tags.avif"
exif "${tags[@]}" "$work/heic/tags.avif"
vips copy "$work/png/colour.png" "$work/heic/bare.heic[compression=hevc,strip]"

# WebP: lossy and lossless, vips's EXIF chunk (after "Exif\0\0") and
# exiftool's tags; one without any EXIF chunk.
vips copy "$work/png/colour.png" "$work/webp/plain.webp"
cp "$work/webp/plain.webp" "$work/webp/tags.webp"
exif "${tags[@]}" "$work/webp/tags.webp"
vips copy "$work/png/colour.png" "$work/webp/lossless.webp[lossless]"
exif "${tags[@]}" "$work/webp/lossless.webp"
cp "$work/webp/plain.webp" "$work/webp/bare.webp"
exif -all= "$work/webp/bare.webp"
# Picture tags in IFD0 and an XMP packet there, as phones write them, which
# an edit keeps; an older GPS directory without a position.
picture=(-IFD0:PhotometricInterpretation#=2 -IFD0:Compression#=6 '-IFD0:BitsPerSample=8 8 8'
  -IFD0:RowsPerStrip=12 "-IFD0:ApplicationNotes=<x:xmpmeta xmlns:x='adobe:ns:meta/'/>"
  -GPSVersionID=2.2.0.0 -GPSAltitude=3)
cp "$work/webp/plain.webp" "$work/webp/picture-tags.webp"
exif -Make=Canon "${picture[@]}" "$work/webp/picture-tags.webp"
cp "$work/jpg/plain.jpg" "$work/jpg/picture-tags.jpg"
exif -Make=Canon "${picture[@]}" "$work/jpg/picture-tags.jpg"

# Videos of one frame: audio before or after the picture, the movie box
# first, a QuickTime file, a turned track, a time past 2040 (64-bit times).
video() {
  local name=$1
  shift
  ffmpeg -v error -y "$@" -t 0.2 -c:v mpeg4 -metadata creation_time=2021-04-30T20:00:00Z \
    "$work/mp4/$name"
}
testsrc=(-f lavfi -i testsrc=rate=5:size=32x24)
silence=(-f lavfi -i anullsrc=r=8000:cl=mono)
video plain.mp4 "${testsrc[@]}"
video audio-first.mp4 "${silence[@]}" "${testsrc[@]}" -map 0:a -map 1:v -c:a aac
video audio-last.mp4 "${testsrc[@]}" "${silence[@]}" -map 0:v -map 1:a -c:a aac
video moov-first.mp4 "${testsrc[@]}" -movflags +faststart
video quicktime.mov "${testsrc[@]}"
cp "$work/mp4/plain.mp4" "$work/mp4/turned.mp4"
exif -Rotation=90 "$work/mp4/turned.mp4"
ffmpeg -v error -y "${testsrc[@]}" -t 0.2 -c:v mpeg4 \
  -metadata creation_time=2045-01-01T00:00:00Z "$work/mp4/late.mp4"

# Request targets for the files of the media address target.
i=0
while read -r target; do
  i=$((i + 1))
  printf '%s' "$target" >"$work/address/$i"
done <<'TARGETS'
/2024/05/a.jpg?t=64*48
/2024/05/a.jpg?t=8
/b.png?t=16*16&download
/2024/C.JPG?t=9999999*10
/2024/C.JPG?t=0010*%32&t=3
/2024/05/v.mp4
/2024/05/v.mp4?t=32*24
/2024/05/v.mp4?download=1
/icon.ico
/2024/05/../05/a.jpg?t=1*1
/%2e%2e/b.png
//2024/./05/a.jpg?t=%31%30*5
/thumbnails/v.mp4.png?t=4
/broken.png?t=2*2
/2024\05\a.jpg
/notes.txt
TARGETS

rm -rf "$out"
mkdir -p "$(dirname "$out")"
mv "$work" "$out"
trap - EXIT
rm -f "$out/thumb.jpg"
touch "$out/made"
