#!/usr/bin/env bash
# Installs what is missing, builds Quillet and runs every test. The tests
# of the database layer also run against a private MariaDB server, started
# here and stopped at the end whatever happens.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

bash scripts/packages.sh
bash scripts/gui.sh
bash scripts/build.sh "$root/build"

mariadb_dir=$(mktemp -d "${TMPDIR:-/tmp}/quillet-mariadb-XXXXXX")
trap 'bash "$root/scripts/mariadb.sh" stop "$mariadb_dir"' EXIT
QUILLET_TEST_MYSQL_DSN=$(bash scripts/mariadb.sh start "$mariadb_dir")
export QUILLET_TEST_MYSQL_DSN

cd "$root/build"
ctest --output-on-failure -j "$(nproc)" --timeout 900
