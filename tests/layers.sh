#!/bin/sh
# The folders include one way: posix/ -> script/ -> run/ -> frame/ -> ui/ and app/, and the core
# (posix/, script/, run/) is plain C++ without Qt. The program (the core, frame/, app/) has no Qt
# either and loads the windows (ui/) as a module: app/ includes no ui/. Prints every include that
# breaks this and fails.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
qt='[<"](Q[A-Za-z]|Qt[A-Za-z]*/|q[a-z_]+\.h[>"])'
found=0
forbid() {  # forbid FOLDERS... -- PATTERN WHAT
    folders=""
    while [ "$1" != -- ]; do folders="$folders $1"; shift; done
    pattern=$2 what=$3
    # shellcheck disable=SC2086
    hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*$pattern" $folders 2>/dev/null)
    if [ -n "$hits" ]; then
        echo "$what:"
        echo "$hits" | sed 's/^/  /'
        found=1
    fi
}
forbid posix -- '"(script|run)/' "posix/ includes a layer above it"
forbid script -- '"run/' "script/ includes run/"
forbid ui -- '"app/' "ui/ includes app/"
forbid frame -- '"(ui|app)/' "frame/ includes ui/ or app/"
forbid script run posix -- '"(frame|ui|app)/' "the core includes a layer above it"
forbid script run posix -- "$qt" "the core includes Qt"
forbid app -- '"ui/' "app/ includes ui/, which the program loads as a module"
forbid frame app -- "$qt" "the program includes Qt"
[ "$found" -eq 0 ] && echo "includes run one way: posix/ -> script/ -> run/ -> frame/ -> ui/ and app/"
exit "$found"
