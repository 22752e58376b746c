#!/usr/bin/env bash
# Draws every icon of the page and of the installers from the one source
# picture, desktop/icons/kavelo.svg. Needs rsvg-convert (librsvg2-bin),
# convert (imagemagick) and png2icns (icnsutils). The results are committed:
# building and testing never need these tools.
set -euo pipefail
cd "$(dirname "$0")/.."

src=desktop/icons/kavelo.svg
page=.publication/icons
installer=desktop/icons
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$page" "$installer"

png() { rsvg-convert --width "$2" --height "$2" "$1" --output "$3"; }

for size in 16 24 32 48 64 128 180 192 256 512; do
  png "$src" "$size" "$work/$size.png"
done
for size in 16 32 48 64 128 180 192 256 512; do
  cp "$work/$size.png" "$page/icon-$size.png"
done

# Maskable: the platform cuts its own shape out of a full square, so the
# background loses its corners and the motif shrinks into the safe zone.
sed -e 's/id="fond-carre" \(.*\) rx="112"/id="fond-carre" \1 rx="0"/' \
    -e 's/<g id="motif">/<g id="motif" transform="translate(51.2 51.2) scale(0.8)">/' \
    "$src" > "$work/maskable.svg"
grep -q 'rx="0"' "$work/maskable.svg" && grep -q 'scale(0.8)' "$work/maskable.svg" ||
  { echo "icons.sh : la source n'a plus la forme attendue (fond-carre, motif)" >&2; exit 1; }
png "$work/maskable.svg" 512 "$page/icon-maskable-512.png"

convert "$work/16.png" "$work/32.png" "$work/48.png" "$page/favicon.ico"

cp "$work/32.png" "$installer/32x32.png"
cp "$work/128.png" "$installer/128x128.png"
cp "$work/256.png" "$installer/128x128@2x.png"
convert "$work/16.png" "$work/24.png" "$work/32.png" "$work/48.png" \
        "$work/64.png" "$work/128.png" "$work/256.png" "$installer/icon.ico"
png2icns "$installer/icon.icns" "$work/16.png" "$work/32.png" "$work/48.png" \
         "$work/128.png" "$work/256.png" "$work/512.png" >/dev/null

echo "icônes : $(ls "$page" | wc -l) pour la page, 5 pour les installateurs"
