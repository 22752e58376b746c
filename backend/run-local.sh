#!/bin/bash
# `make backend`: the local backend kept in one folder (database, settings,
# secret, outbox), created at the first run and reused afterwards.
#   run-local.sh FOLDER PORT GATEWAY [invite]
# SITE_URL: where the e-mailed sign-in links lead back to (the page's address,
# by default the development server's on PORT or 8420).
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=$(realpath -m "${1:?dossier}"); port=${2:?port}; gateway=$(realpath "${3:?programme}"); action=${4:-run}

mkdir -p "$dir"
# the database server runs as `postgres` when we are root: let it reach its folder
[ "$(id -u)" = 0 ] && chmod o+x "$dir" && { p=$(dirname "$dir"); while [ "$p" != / ]; do chmod o+x "$p"; p=$(dirname "$p"); done; }
[ -d "$dir/pg/data" ] || { echo "Nouvelle base dans $dir/pg"; "$HERE/cluster.sh" init "$dir/pg"; }
"$HERE/cluster.sh" start "$dir/pg" 2>/dev/null || true   # already running: fine
"$HERE/cluster.sh" migrate "$dir/pg" kavelo
conf="$dir/kavelo-backend.conf"
if [ ! -f "$conf" ]; then
  cat > "$conf" <<CONF
# kavelo-backend settings (relative paths are taken from this folder)
host = 127.0.0.1
port = $port
db = $("$HERE/cluster.sh" url "$dir/pg" kavelo)
jwt_secret_file = jwt-secret
outbox = outbox
CONF
fi
# folders made before sign-in links existed get the setting once; edit it there
if ! grep -q '^[[:space:]]*site_url[[:space:]]*=' "$conf"; then
  cat >> "$conf" <<CONF
# where the e-mailed sign-in links lead back to; other addresses of the page:
# redirect_urls = https://kavelo.example/, http://localhost:9000/app
site_url = ${SITE_URL:-http://127.0.0.1:${PORT:-8420}/}
CONF
fi
if [ "$action" = invite ]; then exec "$gateway" --config "$conf" --invite; fi
echo "Base prête. Pour le premier compte : make backend-invite (un code d'invitation)."
echo "Dans .publication/app/config.js : URL = l'adresse ci-dessous, CLE_PUBLIQUE = la clé anon."
exec "$gateway" --config "$conf" --port "$port"
