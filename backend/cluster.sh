#!/bin/bash
# A PostgreSQL 15 cluster of our own in one folder, for the local backend and
# for the tests. As root the server runs as the `postgres` user (initdb and
# postgres refuse root); it listens on a Unix socket inside the folder only,
# plus 127.0.0.1 when a TCP port is given. KAVELO_PG_THROWAWAY=1 trades
# durability for speed (tests); KAVELO_PG_MAX_CONNECTIONS (60) for a load bench
# that opens a connection per device.
#
#   cluster.sh init DIR            new cluster (trust authentication, local only)
#   cluster.sh start DIR [PORT]    start it (PORT: also listen on 127.0.0.1:PORT;
#                                  later starts without PORT keep the first choice)
#   cluster.sh stop DIR            fast stop
#   cluster.sh migrate DIR DB      create DB when missing, then the local auth
#                                  stand-in and every migration, in order
#   cluster.sh url DIR DB          the connection string for libpq
set -euo pipefail

BIN=${PG_BIN:-/usr/lib/postgresql/15/bin}
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cmd=${1:?commande}; dir=${2:?dossier}
dir=$(realpath -m "$dir")

as_owner() {
  if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}
sock_port() { cat "$dir/.port" 2>/dev/null || echo 5432; }

case "$cmd" in
  init)
    mkdir -p "$dir"
    [ "$(id -u)" = 0 ] && chown postgres: "$dir"
    as_owner "$BIN/initdb" -D "$dir/data" -U postgres --auth=trust -E UTF8 --locale=C.UTF-8 >/dev/null
    ;;
  start)
    # The socket's number; with a TCP port given, the same number on 127.0.0.1.
    # A restart keeps the number, so that connection strings stay valid.
    if [ -n "${3:-}" ]; then echo "$3" > "$dir/.port"; listen=127.0.0.1
    else [ -f "$dir/.port" ] || echo 5432 > "$dir/.port"; listen=$(cat "$dir/.listen" 2>/dev/null || echo "''"); fi
    [ -n "${3:-}" ] && echo 127.0.0.1 > "$dir/.listen"
    # fsync off only for throwaway clusters (tests): a crash may lose them whole
    fast=""; [ "${KAVELO_PG_THROWAWAY:-}" = 1 ] && fast="-c fsync=off -c synchronous_commit=off -c full_page_writes=off"
    as_owner "$BIN/pg_ctl" -D "$dir/data" -l "$dir/postgres.log" -w -t 60 start \
      -o "-k $dir -p $(sock_port) -c listen_addresses=$listen -c max_connections=${KAVELO_PG_MAX_CONNECTIONS:-60} $fast" >/dev/null
    ;;
  stop)
    as_owner "$BIN/pg_ctl" -D "$dir/data" -m fast -w stop >/dev/null
    ;;
  migrate)
    db=${3:?base}
    export PGOPTIONS="-c client_min_messages=warning"
    psql=(psql -X -q -v ON_ERROR_STOP=1 -h "$dir" -p "$(sock_port)" -U postgres)
    "${psql[@]}" -d postgres -tAc "select 1 from pg_database where datname = '$db'" | grep -q 1 \
      || "${psql[@]}" -d postgres -c "create database \"$db\""
    for f in "$HERE"/local/*.sql "$HERE"/migrations/*.sql; do
      "${psql[@]}" -d "$db" -f "$f" >/dev/null
    done
    ;;
  url)
    db=${3:?base}
    echo "host=$dir port=$(sock_port) user=postgres dbname=$db"
    ;;
  *) echo "commande inconnue : $cmd" >&2; exit 2 ;;
esac
