#!/usr/bin/env bash
# A throwaway PostgreSQL cluster for the tests, on a loopback port.
#   pg-test-cluster.sh start DIR PORT   -> prints postgresql://kiv:kivpass@127.0.0.1:PORT/kiv
#   pg-test-cluster.sh stop DIR
# PostgreSQL refuses to run as root, so the cluster belongs to the postgres
# account when started by root.
set -euo pipefail
cmd=$1
dir=$2
bin=$(ls -d /usr/lib/postgresql/*/bin | sort -V | tail -1)
as_owner() {
  if [ "$(id -u)" -eq 0 ]; then
    setpriv --reuid=postgres --regid=postgres --init-groups "$@"
  else
    "$@"
  fi
}
case "$cmd" in
  start)
    port=$3
    mkdir -p "$dir/sock"
    echo kivpass > "$dir/pwfile"
    if [ "$(id -u)" -eq 0 ]; then chown -R postgres:postgres "$dir"; chmod 700 "$dir"; fi
    as_owner "$bin/initdb" -D "$dir/data" -U kiv --pwfile="$dir/pwfile" -A scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$dir/initdb.log" 2>&1
    as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/server.log" -w -o "-p $port -c listen_addresses=127.0.0.1 -c unix_socket_directories=$dir/sock -c fsync=off" start >/dev/null
    PGPASSWORD=kivpass "$bin/psql" -h 127.0.0.1 -p "$port" -U kiv -d postgres -qc "CREATE DATABASE kiv" >/dev/null
    echo "postgresql://kiv:kivpass@127.0.0.1:$port/kiv"
    ;;
  stop)
    as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
    ;;
  *)
    echo "usage: $0 start DIR PORT | stop DIR" >&2
    exit 2
    ;;
esac
