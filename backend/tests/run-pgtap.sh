#!/bin/bash
# The schema's SQL tests in a throwaway cluster, on two databases:
#  - kavelo, empty: the migrations applied twice (they must bear it);
#  - kavelo_maj, what a hosted project of the previous release holds: the
#    published scripts alone (migrations/publiees.sha256, checked unchanged
#    first), rows of some use (pgtap/mise-a-jour/avant.sql), then every
#    current script on top; its schema must then be the empty one's, and
#    pgtap/mise-a-jour/apres.sql also checks that those rows are still there.
# pg_prove runs every pgtap/*.sql but helpers on both.
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
MIGRATIONS=$HERE/../migrations
"$HERE/check-migrations.sh" "$MIGRATIONS"
export KAVELO_PG_THROWAWAY=1
dir=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-pgtap-XXXXXX")
chmod 755 "$dir"
cleanup() { "$HERE/../cluster.sh" stop "$dir/pg" 2>/dev/null || true; rm -rf "$dir"; }
trap cleanup EXIT
"$HERE/../cluster.sh" init "$dir/pg"
"$HERE/../cluster.sh" start "$dir/pg"
export PGOPTIONS="-c client_min_messages=warning"
sql() { psql -X -q -v ON_ERROR_STOP=1 "$("$HERE/../cluster.sh" url "$dir/pg" "$1")" -f "$2" >/dev/null; }

"$HERE/../cluster.sh" migrate "$dir/pg" kavelo
"$HERE/../cluster.sh" migrate "$dir/pg" kavelo

# The previous release: the local auth stand-in, then the published scripts
# in their order, as a hosted project ran them then.
psql -X -q -v ON_ERROR_STOP=1 "$("$HERE/../cluster.sh" url "$dir/pg" postgres)" -c 'create database kavelo_maj'
for f in "$HERE"/../local/*.sql; do sql kavelo_maj "$f"; done
published=$(grep -Ev '^[[:space:]]*(#|$)' "$MIGRATIONS/publiees.sha256" | awk '{ print $2 }')
for name in $published; do sql kavelo_maj "$MIGRATIONS/$name"; done
sql kavelo_maj "$HERE/pgtap/mise-a-jour/avant.sql"
"$HERE/../cluster.sh" migrate "$dir/pg" kavelo_maj

# Both roads lead to the same schema, or a hosted project would be left on
# another one than a new instance.
schema() {
  "${PG_BIN:-/usr/lib/postgresql/15/bin}/pg_dump" --schema-only --no-owner --exclude-schema=avant_mise_a_jour \
    "$("$HERE/../cluster.sh" url "$dir/pg" "$1")" | grep -v '^-- Dumped from\|^-- Dumped by\|^\\restrict \|^\\unrestrict '
}
if ! diff -u --label "base neuve" --label "base mise à jour" <(schema kavelo) <(schema kavelo_maj) > "$dir/schema.diff"; then
  echo "Le schéma d'une base de la version précédente mise à jour diffère de celui d'une base neuve :" >&2
  cat "$dir/schema.diff" >&2
  exit 1
fi

files=()
for f in "$HERE"/pgtap/*.sql; do [ "$(basename "$f")" = helpers.sql ] || files+=("$f"); done
status=0
for db in kavelo kavelo_maj; do
  sql "$db" "$HERE/pgtap/helpers.sql"
  extra=()
  [ "$db" = kavelo_maj ] && extra=("$HERE/pgtap/mise-a-jour/apres.sql")
  echo "# base $db"
  PGHOST="$dir/pg" PGPORT=$(cat "$dir/pg/.port") PGUSER=postgres PGDATABASE=$db \
    pg_prove "${extra[@]}" "${files[@]}" || status=1
done
exit $status
