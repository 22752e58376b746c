#!/usr/bin/env bash
# publish.sh DEST [SOURCE]: copies the served files to DEST (the web site's
# folder) and writes there a version.json stamped with this instant, so that
# pages already open notice the new publication and reload.
# The online backend is configured from the environment, never by editing a module:
# KAVELO_SUPABASE_URL (the project's address) and KAVELO_SUPABASE_CLE (its public
# anonymous key) go together into app/config.js of DEST; without them the published
# page stays strictly local.
# The two files the download gate offers (KAVELO-setup.exe, KAVELO.dmg) are
# built elsewhere; they are copied too when SOURCE holds them.
set -euo pipefail

dest=${1:?"usage : publish.sh DOSSIER_DESTINATION [DOSSIER_SOURCE]"}
source=${2:-"$(dirname "$0")/../.publication"}

[ -f "$source/index.html" ] || { echo "publish.sh : « $source » n'est pas le dossier de la page" >&2; exit 1; }
# Checked before anything is copied: the values end up inside a script of the page,
# so only the characters an address and a key are made of get there.
url=${KAVELO_SUPABASE_URL:-}
cle=${KAVELO_SUPABASE_CLE:-}
if [ -n "$url" ] || [ -n "$cle" ]; then
  [ -n "$url" ] && [ -n "$cle" ] || { echo "publish.sh : KAVELO_SUPABASE_URL et KAVELO_SUPABASE_CLE vont ensemble (l'une est vide)" >&2; exit 1; }
  [[ $url =~ ^https?://[A-Za-z0-9.-]+(:[0-9]+)?(/[A-Za-z0-9._~/-]*)?$ ]] || { echo "publish.sh : KAVELO_SUPABASE_URL n'est pas une adresse http(s) : « $url »" >&2; exit 1; }
  [[ $cle =~ ^[A-Za-z0-9._-]+$ ]] || { echo "publish.sh : KAVELO_SUPABASE_CLE contient autre chose qu'une clé (lettres, chiffres, . _ -)" >&2; exit 1; }
fi

dest=$(mkdir -p "$dest" && cd "$dest" && pwd)
# The folder's contents, hidden files apart; links are copied as the files
# they point to, since the site has no business pointing back into the repository.
(cd "$source" && find . -path '*/.*' -prune -o \( -type f -o -type l \) -print0 |
  xargs -0 -r cp --parents -L -t "$dest")

if [ -n "$url" ]; then
  cat > "$dest/app/config.js" <<CONFIG
// Deployment settings of the online backend, written by tools/publish.sh from
// KAVELO_SUPABASE_URL and KAVELO_SUPABASE_CLE.

export const SUPABASE = {
  URL: '$url',
  CLE_PUBLIQUE: '$cle',
};
CONFIG
  echo "publish.sh : backend $url"
fi

# The service worker's list of the files to keep for offline use: every file
# of the site, as the development server and the desktop program list them.
list=$(cd "$dest" && find . -path '*/.*' -prune -o -type f -print | sed 's|^\.||' |
  grep -vx -e /precache.json -e /KAVELO-setup.exe -e /KAVELO.dmg | LC_ALL=C sort |
  sed 's|.*|  "&"|' | sed '$!s|$|,|')
printf '[\n%s\n]\n' "$list" > "$dest/precache.json"

# One instant, written twice: the stamp that pages compare, and the same
# instant as a timestamp for people.
read -r build publie_le < <(date -u +'%Y%m%dT%H%M%S %Y-%m-%dT%H:%M:%S.%3NZ')
printf '{\n  "build": "%s",\n  "publie_le": "%s"\n}\n' "$build" "$publie_le" > "$dest/version.json"

for download in KAVELO-setup.exe KAVELO.dmg; do
  [ -f "$dest/$download" ] || echo "publish.sh : « $download » absent : ce lien de la page de téléchargement restera sans fichier" >&2
done
echo "publié dans $dest · build $build"
