#!/bin/bash
# The schema's SQL tests in a throwaway cluster: the migrations are applied
# twice (they must bear it), then pg_prove runs every pgtap/*.sql but helpers.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
export KAVELO_PG_THROWAWAY=1
dir=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-pgtap-XXXXXX")
chmod 755 "$dir"
cleanup() { "$HERE/../cluster.sh" stop "$dir/pg" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
"$HERE/../cluster.sh" init "$dir/pg"
"$HERE/../cluster.sh" start "$dir/pg"
"$HERE/../cluster.sh" migrate "$dir/pg" kavelo
"$HERE/../cluster.sh" migrate "$dir/pg" kavelo
conn=$("$HERE/../cluster.sh" url "$dir/pg" kavelo)
PGOPTIONS="-c client_min_messages=warning" psql -X -q -v ON_ERROR_STOP=1 "$conn" -f "$HERE/pgtap/helpers.sql" >/dev/null
files=()
for f in "$HERE"/pgtap/*.sql; do [ "$(basename "$f")" = helpers.sql ] || files+=("$f"); done
PGHOST="$dir/pg" PGPORT=$(cat "$dir/pg/.port") PGUSER=postgres PGDATABASE=kavelo pg_prove "${files[@]}"
