#!/usr/bin/env bash
# Runs a daily job on the sample journals in a scratch folder, as a scheduler would (no display),
# then shows the dated archive and that the originals are gone. The scratch folder goes at the end.
set -euo pipefail
binary=$(realpath "${1:-build/Orvandel}")
samples=$(realpath "$(dirname "$0")/../samples")
scratch=$(mktemp -d /tmp/orvandel-demo-XXXXXX)
trap 'rm -rf "$scratch"' EXIT

cp -r "$samples/journals" "$samples/daily.txt" "$scratch/"
mkdir -p "$scratch/archive/daily"
cd "$scratch"

echo "== In $scratch: the script daily.txt"
sed 's/\r$//' daily.txt | sed 's/^/   /'
echo "== The journals before the run"
ls -l journals
echo "== Running: Orvandel daily.txt (no display, as cron runs it)"
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$binary" daily.txt
code=$?
set -e
echo "   exit code $code"
echo "== The dated archive"
for archive in archive/daily/*.zip; do
  [ -e "$archive" ] || { echo "   no archive was made"; exit 1; }
  unzip -l "$archive"
done
echo "== The journals after the run (deleted once the archive was stored and checked)"
ls -l journals
echo "== Left in the working folder"
ls
echo "== Removing $scratch"
exit "$code"
