#!/usr/bin/env bash
# Renders icon.svg into the checked-in icon files. Needs librsvg2-bin, icoutils and icnsutils;
# the build itself only reads the results.
set -euo pipefail
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for s in 16 24 32 48 64 128 256; do rsvg-convert -w "$s" -h "$s" icon.svg -o "$tmp/$s.png"; done
cp "$tmp/32.png" 32x32.png
cp "$tmp/128.png" 128x128.png
cp "$tmp/256.png" 128x128@2x.png
icotool -c -o icon.ico $(for s in 16 24 32 48 64 256; do echo "--raw=$tmp/$s.png"; done)
png2icns icon.icns "$tmp/32.png" "$tmp/128.png" "$tmp/256.png" >/dev/null
