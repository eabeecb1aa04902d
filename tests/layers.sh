#!/bin/sh
# The program's folders include one way, each only itself and those before it:
#   os/ -> failure/ -> trust/ -> script/ -> source/ -> deflate/ -> zip/ -> control/ -> run/ -> frame/ -> ui/ and app/
# os/ is the one place that meets the system: no other folder includes a system header of POSIX or
# Windows, and none includes os/'s implementations. The core (os/ to run/) is plain C++ without Qt;
# so are frame/ and app/, which make the program: it loads the windows (ui/) as a module, and app/
# includes nothing of ui/.
# Prints every include that breaks this and fails.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
order="os failure trust script source deflate zip control run frame ui app"
core="os failure trust script source deflate zip control run"
qt='[<"](Q[A-Za-z]|Qt[A-Za-z]*/|q[a-z_]+\.h[>"])'
system='<(unistd\.h|fcntl\.h|sys/[a-z_/]+\.h|dirent\.h|sched\.h|dlfcn\.h|pwd\.h|poll\.h|termios\.h|windows\.h|winternl\.h|io\.h)>'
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
later=$order
for folder in $order; do
    later=${later#"$folder"}
    later=${later# }
    [ -n "$later" ] && forbid "$folder" -- "\"($(echo "$later" | tr ' ' '|'))/" "$folder/ includes a folder after it"
done
above_os=${order#os }
# shellcheck disable=SC2086
forbid $above_os -- "$system" "a folder above os/ includes a system header"
# shellcheck disable=SC2086
forbid $above_os -- '"os/[a-z]+/' "a folder above os/ includes an implementation of os/"
forbid app -- '"ui/' "app/ includes ui/, which the program loads as a module"
# shellcheck disable=SC2086
forbid $core frame app -- "$qt" "the program includes Qt"
[ "$found" -eq 0 ] && echo "includes run one way: $(echo "$order" | sed 's# #/ -> #g')/ (app/ without ui/), system headers only in os/"
exit "$found"
