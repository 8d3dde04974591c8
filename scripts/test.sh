#!/usr/bin/env bash
# Installs what is missing, builds Quillet and runs every test. The tests
# of the database layer also run against a private MariaDB server, started
# here and stopped at the end whatever happens.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/packages.sh

# Numbers are tried under a locale whose decimal sign is a comma.
if ! locale -a | grep -qx 'de_DE.utf8'; then
  if [ "$(id -u)" -eq 0 ]; then
    localedef -i de_DE -c -f UTF-8 de_DE.UTF-8 || true
  else
    echo "no de_DE.UTF-8 locale (run as root to generate it)" >&2
  fi
fi

# Every C++ file keeps the house format (.clang-format); a file that does
# not fails the run here, before anything is built.
git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

bash scripts/gui.sh
bash scripts/build.sh "$root/build"

mariadb_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-mariadb-XXXXXX")
trap 'bash "$root/scripts/mariadb.sh" stop "$mariadb_dir"' EXIT
QUILLET_TEST_MYSQL_DSN=$(bash scripts/mariadb.sh start "$mariadb_dir")
export QUILLET_TEST_MYSQL_DSN

cd "$root/build"
ctest --output-on-failure -j "$(nproc)" --timeout 900

# Media files come from cameras, phones and broken disks: the media tests
# run again under AddressSanitizer and UndefinedBehaviorSanitizer, in a
# build of their own that holds only what they need. Decoder libraries may
# ask for huge blocks on hostile files and handle a refusal; our own code
# must never ask (operator new then throws, which fails the test).
asan="$root/build-asan"
bash "$root/scripts/build.sh" "$asan" -DQUILLET_SANITIZE=ON -DQUILLET_BENCH=OFF --target media_test
cd "$asan"
ASAN_OPTIONS=max_allocation_size_mb=512:allocator_may_return_null=1 \
  UBSAN_OPTIONS=print_stacktrace=1 \
  ctest -L media --output-on-failure -j "$(nproc)" --timeout 900

# The parsers of outside bytes under libFuzzer (fuzz/), with the same
# sanitizers: each target for a minute, two at a time. A crash, a hang or
# a broken check fails the run and leaves its input in build-fuzz/fuzz/crashes/.
bash "$root/scripts/fuzz.sh" 60
