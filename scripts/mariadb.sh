#!/usr/bin/env bash
# A private MariaDB server for the tests: its own data folder, socket and
# TCP port on 127.0.0.1, running as root, in the folder given as $2.
#   mariadb.sh start FOLDER   starts it; prints the address for the tests
#                             (QUILLET_TEST_MYSQL_DSN) on standard output
#   mariadb.sh stop FOLDER    stops it and deletes the folder
# Nothing outside FOLDER is used, so several runs can go on side by side.
# $QUILLET_MARIADB_POOL sets InnoDB's buffer pool (default 128M, as a
# server installed from Debian has; the benchmarks of a large library give
# it room for the whole library).
set -euo pipefail
cmd=${1:?usage: mariadb.sh start|stop FOLDER}
dir=${2:?usage: mariadb.sh start|stop FOLDER}
user=quillet
password=quillet-test

server_pid() {
  [ -s "$dir/server.pid" ] && cat "$dir/server.pid"
}

stop() {
  local pid
  if pid=$(server_pid) && kill -0 "$pid" 2>/dev/null; then
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
  rm -rf "$dir"
}

port_free() {
  ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null
}

start() {
  mkdir -p "$dir"
  rm -rf "$dir/data"
  if ! mariadb-install-db --no-defaults --user=root --datadir="$dir/data" \
      --auth-root-authentication-method=socket --skip-test-db >"$dir/install.log" 2>&1; then
    cat "$dir/install.log" >&2
    return 1
  fi

  # A certificate of its own, so that encrypted connections can be tried;
  # no authority signed it, so a client that checks it refuses.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 \
    -keyout "$dir/server-key.pem" -out "$dir/server-cert.pem" >/dev/null 2>&1

  local port pid
  for _ in 1 2 3 4 5; do
    port=$((20000 + RANDOM % 30000))
    port_free "$port" || continue
    setsid mariadbd --no-defaults --user=root --datadir="$dir/data" \
      --socket="$dir/server.sock" --port="$port" --bind-address=127.0.0.1 \
      --pid-file="$dir/server.pid" --log-error="$dir/server.log" \
      --skip-name-resolve --skip-log-bin --max-connections=500 \
      --ssl-cert="$dir/server-cert.pem" --ssl-key="$dir/server-key.pem" \
      --innodb-buffer-pool-size="${QUILLET_MARIADB_POOL:-128M}" --innodb-log-file-size=32M \
      --innodb-flush-log-at-trx-commit=0 --innodb-doublewrite=0 \
      </dev/null >/dev/null 2>&1 &
    pid=$!
    echo "$pid" >"$dir/server.pid"
    for _ in $(seq 1 300); do
      if mariadb-admin --no-defaults --socket="$dir/server.sock" -uroot ping >/dev/null 2>&1; then
        break
      fi
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null &&
        mariadb-admin --no-defaults --socket="$dir/server.sock" -uroot ping >/dev/null 2>&1; then
      mariadb --no-defaults --socket="$dir/server.sock" -uroot -e \
        "CREATE USER '$user'@'127.0.0.1' IDENTIFIED BY '$password';
         GRANT ALL PRIVILEGES ON *.* TO '$user'@'127.0.0.1';"
      echo "mysql://$user:$password@127.0.0.1:$port/quillet_test?charset=utf8mb4"
      return 0
    fi
    kill -KILL "$pid" 2>/dev/null || true
  done
  echo "mariadb did not start; its log:" >&2
  cat "$dir/server.log" >&2 || true
  return 1
}

case "$cmd" in
  start) start ;;
  stop) stop ;;
  *) echo "usage: mariadb.sh start|stop FOLDER" >&2; exit 2 ;;
esac
