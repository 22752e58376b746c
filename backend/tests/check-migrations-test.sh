#!/bin/bash
# check-migrations.sh against copies of backend/migrations, each changed the
# way a developer might: what it must refuse, with which words, and what it
# must let through.
set -uo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kavelo-migrations-XXXXXX")
trap 'rm -rf "$work"' EXIT

# change (run in the copy) | expected exit status | expected words ('' for none)
cases=(
  ":|0|"
  "echo '-- une retouche' >> 001-schema.sql|1|001-schema.sql a changé depuis sa publication"
  "sed -i 's/for update/for share/' 002-invitations.sql|1|dans un nouveau script numéroté ("
  "rm 002-invitations.sql|1|002-invitations.sql a été publié puis supprimé ou renommé"
  "mv 003-amis.sql 003-amitie.sql|1|003-amis.sql a été publié puis supprimé ou renommé"
  "echo 'select 1;' > 900-suite.sql|0|"
  "echo 'select 1;' > 002-rattrapage.sql|1|002-rattrapage.sql, nouveau, passerait avant 003-amis.sql"
  "echo 'select 1;' > 004-a.sql; echo 'select 1;' > 004-b.sql|1|portent le même numéro"
  "echo 'select 1;' > 4-court.sql|1|4-court.sql : un script de migration se nomme NNN-nom.sql"
  "sed -i 's/  002-/ 002-/' publiees.sha256|1|ligne illisible"
  "rm publiees.sha256|1|la liste des scripts publiés manque"
)

failures=0
for entry in "${cases[@]}"; do
  IFS='|' read -r change status words <<< "$entry"
  copy=$work/copie
  rm -rf "$copy" && cp -r "$HERE/../migrations" "$copy"
  (cd "$copy" && eval "$change")
  out=$("$HERE/check-migrations.sh" "$copy" 2>&1)
  got=$?
  if [ "$got" != "$status" ] || { [ -n "$words" ] && [[ $out != *"$words"* ]]; } || { [ "$status" = 0 ] && [ -n "$out" ]; }; then
    echo "ÉCHEC « $change » : statut $got (attendu $status), sortie :" >&2
    echo "$out" >&2
    failures=$((failures + 1))
  else
    echo "ok « $change »"
  fi
done
[ "$failures" = 0 ]
