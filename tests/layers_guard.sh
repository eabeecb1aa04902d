#!/bin/sh
# The layer check itself: on a copy of the program's folders, each planted include below must make
# tests/layers.sh fail, and the copy as it is must pass.
root=${1:-$(dirname "$0")/..}
scratch=$(mktemp -d) || exit 2
trap 'rm -rf "$scratch"' EXIT
folders="os failure trust script source deflate zip store control run frame ui app"
copy() {
    rm -rf "${scratch:?}"/*
    for folder in $folders; do cp -R "$root/$folder" "$scratch/"; done
    mkdir -p "$scratch/tests" && cp "$root/tests/layers.sh" "$scratch/tests/"
}
copy
sh "$scratch/tests/layers.sh" "$scratch" >/dev/null || { echo "the program as it is fails the check"; exit 1; }
status=0
while IFS='|' read -r file line; do
    copy
    printf '%s\n' "$line" >>"$scratch/$file"
    if sh "$scratch/tests/layers.sh" "$scratch" >/dev/null; then
        echo "not caught: $line in $file"
        status=1
    fi
done <<'PLANTED'
run/DryRun.cpp|#include <unistd.h>
store/StoreArchive.cpp|#include <sys/stat.h>
source/SourceFiles.cpp|#include <dirent.h>
store/StoreArchive.cpp|#include "run/ArchiveRun.h"
source/SourceFiles.cpp|#include "zip/ArchiveFile.h"
zip/MergeEntries.cpp|#include "store/PendingArchive.h"
script/ScriptFile.cpp|#include "source/PathParts.h"
run/DryRun.cpp|#include "os/posix/Descriptor.h"
app/Application.cpp|#include "ui/Windows.h"
frame/FailureFrame.cpp|#include <QMessageBox>
deflate/Compress.cpp|#include <QtCore/QString>
app/CommandLine.cpp|#include <getopt.h>
frame/LastResort.cpp|#include <cxxabi.h>
ui/Display.cpp|#include <xcb/xcb.h>
store/WorkingArchive.cpp|#include <time.h>
zip/ArchiveCheck.cpp|#include <zlib.h>
ui/Dialogs.cpp|#include <libdeflate.h>
PLANTED
[ "$status" -eq 0 ] && echo "every planted include was caught"
exit "$status"
