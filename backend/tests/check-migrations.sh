#!/bin/bash
# Published migrations only move forward. A hosted project that ran a script
# will not run it again, so a published script that changes leaves that
# project on another schema than a fresh one: every change of the schema
# after a publication is a new numbered script, run after the published ones.
#
#   check-migrations.sh [DIR]   DIR: the migrations (backend/migrations),
#                               with its list publiees.sha256
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
dir=${1:-$HERE/../migrations}
list=$dir/publiees.sha256
fail=0
say() { echo "$*" >&2; fail=1; }

if [ ! -f "$list" ]; then
  echo "$list introuvable : la liste des scripts publiés manque" >&2
  exit 1
fi

# The number the next script takes, for the messages.
highest=$(find "$dir" -maxdepth 1 -name '[0-9][0-9][0-9]-*.sql' -printf '%f\n' | sort | tail -n 1 | cut -c1-3)
next=$(printf '%03d' $((10#${highest:-0} + 1)))

declare -A published=()
last=""
while IFS= read -r line || [ -n "$line" ]; do
  case "$line" in '' | '#'*) continue ;; esac
  if ! [[ $line =~ ^([0-9a-f]{64})\ \ ([0-9]{3}-[a-z0-9-]+\.sql)$ ]]; then
    say "$list : ligne illisible « $line » (attendu : l'empreinte SHA-256, deux espaces, NNN-nom.sql)"
    continue
  fi
  sum=${BASH_REMATCH[1]} name=${BASH_REMATCH[2]}
  if [ -n "${published[$name]:-}" ]; then say "$list : $name y figure deux fois"; fi
  if [ -n "$last" ] && [[ ! $name > $last ]]; then
    say "$list : $name vient après $last dans la liste ; les scripts s'exécutent dans l'ordre de leur nom"
  fi
  published[$name]=1
  last=$name
  if [ ! -f "$dir/$name" ]; then
    say "$name a été publié puis supprimé ou renommé : une instance hébergée l'a peut-être exécuté. Rendez-le tel qu'il était et écrivez le changement dans un nouveau script numéroté ($next-….sql)."
  elif [ "$(sha256sum < "$dir/$name" | cut -d' ' -f1)" != "$sum" ]; then
    say "$name a changé depuis sa publication : une instance hébergée qui l'a exécuté ne l'exécutera pas de nouveau. Rendez-lui son contenu publié (git log -p -- backend/migrations/$name) et écrivez le changement dans un nouveau script numéroté ($next-….sql)."
  fi
done < "$list"

declare -A numbers=()
for f in "$dir"/*.sql; do
  [ -e "$f" ] || continue
  name=$(basename "$f")
  if ! [[ $name =~ ^([0-9]{3})-[a-z0-9-]+\.sql$ ]]; then
    say "$name : un script de migration se nomme NNN-nom.sql (trois chiffres, puis des minuscules, des chiffres et des tirets)"
    continue
  fi
  number=${BASH_REMATCH[1]}
  if [ -n "${numbers[$number]:-}" ]; then say "$name et ${numbers[$number]} portent le même numéro : l'ordre entre eux serait celui des noms"; fi
  numbers[$number]=$name
  if [ -z "${published[$name]:-}" ] && [ -n "$last" ] && [[ ! $name > $last ]]; then
    say "$name, nouveau, passerait avant $last, déjà publié : une instance à jour ne l'exécuterait qu'après. Numérotez-le après $last."
  fi
done

exit $fail
