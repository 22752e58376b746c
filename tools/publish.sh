#!/usr/bin/env bash
# publish.sh DEST [SOURCE]: copies the served files to DEST (the web site's
# folder) and writes there a version.json stamped with this instant, so that
# pages already open notice the new publication and reload.
# The two files the download gate offers (KAVELO-setup.exe, KAVELO.dmg) are
# built elsewhere; they are copied too when SOURCE holds them.
set -euo pipefail

dest=${1:?"usage : publish.sh DOSSIER_DESTINATION [DOSSIER_SOURCE]"}
source=${2:-"$(dirname "$0")/../.publication"}

[ -f "$source/index.html" ] || { echo "publish.sh : « $source » n'est pas le dossier de la page" >&2; exit 1; }
dest=$(mkdir -p "$dest" && cd "$dest" && pwd)
# The folder's contents, hidden files apart; links are copied as the files
# they point to, since the site has no business pointing back into the repository.
(cd "$source" && find . -path '*/.*' -prune -o \( -type f -o -type l \) -print0 |
  xargs -0 -r cp --parents -L -t "$dest")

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
