#!/usr/bin/env bash
# Checks the Debian package $1 as Debian's own tools check one: lintian
# without an error or a warning, the desktop entry, the AppStream
# description and the manual page; that it holds the program's files and
# nothing else of the build; and that apt can satisfy its dependencies.
set -euo pipefail
deb=$1
root=$(mktemp -d "${TMPDIR:-/tmp}/quillet-deb-XXXXXX")
trap 'rm -rf "$root"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

if ! report=$(lintian --fail-on error,warning "$deb" 2>&1); then
  fail "lintian reports errors or warnings:
$report"
fi

dpkg-deb -x "$deb" "$root"
id=org.quillet.Quillet
want="./usr/bin/quillet
./usr/share/applications/$id.desktop
./usr/share/doc/quillet/changelog.gz
./usr/share/doc/quillet/copyright
./usr/share/icons/hicolor/128x128/apps/$id.png
./usr/share/icons/hicolor/16x16/apps/$id.png
./usr/share/icons/hicolor/24x24/apps/$id.png
./usr/share/icons/hicolor/256x256/apps/$id.png
./usr/share/icons/hicolor/32x32/apps/$id.png
./usr/share/icons/hicolor/48x48/apps/$id.png
./usr/share/icons/hicolor/512x512/apps/$id.png
./usr/share/icons/hicolor/64x64/apps/$id.png
./usr/share/icons/hicolor/scalable/apps/$id.svg
./usr/share/man/man1/quillet.1.gz
./usr/share/metainfo/$id.metainfo.xml
./usr/share/quillet/icon.ico"
got=$(cd "$root" && find . -type f | LC_ALL=C sort)
[ "$got" = "$want" ] || fail "the package's files differ:
$(diff <(echo "$want") <(echo "$got") || true)"

# Each PNG is the size its folder names.
for png in "$root"/usr/share/icons/hicolor/*x*/apps/$id.png; do
  size=$(basename "$(dirname "$(dirname "$png")")")
  [ "$(vipsheader -f width "$png")x$(vipsheader -f height "$png")" = "$size" ] ||
    fail "$png is not $size"
done

desktop=$root/usr/share/applications/$id.desktop
desktop-file-validate "$desktop" || fail "desktop-file-validate"
grep -qx "Exec=quillet" "$desktop" || fail "the entry does not start quillet"
grep -qx "Icon=$id" "$desktop" || fail "the entry's icon is not $id"
grep -qx "Categories=Graphics;Photography;" "$desktop" || fail "the entry's categories"
grep -q "^Comment\[zh_CN\]=" "$desktop" || fail "the entry has no Chinese comment"

appstreamcli validate --no-net "$root/usr/share/metainfo/$id.metainfo.xml" || fail "appstreamcli validate"
grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" \
  "$root/usr/share/metainfo/$id.metainfo.xml" || fail "the metainfo launches another entry"

warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
  man --warnings -E UTF-8 -l -Tutf8 -Z "$root/usr/share/man/man1/quillet.1.gz" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page: $warnings"

apt-get install --simulate -qq --no-install-recommends "$deb" >/dev/null ||
  fail "apt cannot satisfy the package's dependencies"
echo "the package passes"
