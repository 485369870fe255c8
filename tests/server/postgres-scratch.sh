#!/usr/bin/env bash
# A throw-away PostgreSQL server for tests, in a folder of its own.
#
#   postgres-scratch.sh start DIR [PID]  makes a cluster in DIR/data, starts it on a free port
#                                        of 127.0.0.1 with its socket in DIR, and prints the
#                                        port. With PID, a watcher stops the server and removes
#                                        DIR once that process is gone, however it ended.
#   postgres-scratch.sh stop DIR         stops the server and removes DIR.
# DIR's name starts with "gridlark-postgres-".
#
# The superuser is "gridlark", trusted without a password (only this machine can reach it).
# PostgreSQL refuses to run as root, so as root the server runs as "nobody". Extra server
# settings may come in POSTGRES_SCRATCH_OPTIONS (e.g. "-c synchronous_commit=off").
set -euo pipefail

usage() { echo "usage: $0 start DIR [PID] | stop DIR" >&2; exit 2; }
[ $# -ge 2 ] || usage
command=$1
dir=$2
# The folder is removed whole at the end: only one named as ours is taken.
case "$(basename -- "$dir")" in
  gridlark-postgres-*) ;;
  *) echo "postgres-scratch: the folder's name must start with gridlark-postgres-" >&2; exit 2 ;;
esac

bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1 || true)
if [ -z "$bin" ] || [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
  echo "postgres-scratch: no PostgreSQL server programs in /usr/lib/postgresql/<version>/bin;" \
    "install the postgresql package (scripts/setup.sh does)" >&2
  exit 3
fi

as_owner=()
if [ "$(id -u)" -eq 0 ]; then as_owner=(runuser -u nobody --); fi

stop() {
  if [ -f "$dir/data/postmaster.pid" ]; then
    "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -m immediate -w stop >/dev/null 2>&1 || true
  fi
  rm -rf "$dir"
}

case "$command" in
  start)
    stop
    mkdir -p "$dir"
    if [ "$(id -u)" -eq 0 ]; then chown nobody "$dir"; fi
    if ! "${as_owner[@]}" "$bin/initdb" -D "$dir/data" -U gridlark --auth=trust -E UTF8 \
        --no-sync >"$dir/initdb.log" 2>&1; then
      cat "$dir/initdb.log" >&2
      exit 1
    fi
    for _ in $(seq 1 20); do
      port=$((20000 + RANDOM % 40000))
      # A taken port makes the start fail; another one is tried.
      if "${as_owner[@]}" "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -t 60 \
          -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c max_connections=300 -c fsync=off ${POSTGRES_SCRATCH_OPTIONS:-}" \
          start >/dev/null 2>&1; then
        echo "$port" >"$dir/port"
        if [ $# -ge 3 ]; then
          watched=$3
          setsid bash -c "while kill -0 $watched 2>/dev/null; do sleep 1; done; \
            '$0' stop '$dir'" </dev/null >/dev/null 2>&1 &
        fi
        echo "$port"
        exit 0
      fi
    done
    echo "postgres-scratch: the server did not start:" >&2
    tail -n 20 "$dir/server.log" >&2 || true
    exit 1
    ;;
  stop)
    stop
    ;;
  *) usage ;;
esac
