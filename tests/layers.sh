#!/bin/sh
# The program's folders include one way, each only itself and those before it:
#   os/ -> failure/ -> trust/ -> script/ -> source/ -> deflate/ -> zip/ -> store/ -> control/ -> run/ -> frame/ -> ui/ and app/
# os/ is the one place that meets the system: above it, a folder includes in angle brackets only the
# C++ standard library and the libraries allowed to it (deflate/: libdeflate and zlib; zip/ and above:
# libzip, and zip/ libarchive, its second reader of archives; ui/: Qt), and none includes os/'s implementations. The core (os/ to run/) is plain C++
# without Qt; so are frame/ and app/, which make the program: it loads the windows (ui/) as a
# module, and app/ includes nothing of ui/.
# Prints every include that breaks this and fails.
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2
order="os failure trust script source deflate zip store control run frame ui app"
core="os failure trust script source deflate zip store control run"
qt='[<"](Q[A-Za-z]|Qt[A-Za-z]*/|q[a-z_]+\.h[>"])'
# The C++20 standard library, its C headers in their C++ form (<cstdio>, not <stdio.h>).
standard="algorithm any array atomic barrier bit bitset charconv chrono compare complex concepts
condition_variable coroutine deque exception execution filesystem format forward_list fstream functional
future initializer_list iomanip ios iosfwd iostream istream iterator latch limits list locale map memory
memory_resource mutex new numbers numeric optional ostream queue random ranges ratio regex
scoped_allocator semaphore set shared_mutex source_location span sstream stack stdexcept stop_token
streambuf string string_view syncstream system_error thread tuple type_traits typeindex typeinfo
unordered_map unordered_set utility valarray variant vector version
cassert cctype cerrno cfenv cfloat cinttypes climits clocale cmath csetjmp csignal cstdarg cstddef
cstdint cstdio cstdlib cstring ctime cuchar cwchar cwctype"
deflate_libraries="libdeflate\.h zlib\.h zconf\.h"
libzip="zip\.h"
libarchive="archive\.h archive_entry\.h"
qt_headers="Q[A-Za-z0-9]* Qt[A-Za-z]*/[A-Za-z0-9_]+(\.h)? q[a-z0-9_]+\.h"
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
# allow FOLDER HEADERS WHAT: every include in angle brackets in FOLDER names one of HEADERS (patterns).
allow() {
    folder=$1 allowed=$(printf '%s\n' "$2" | tr -s ' \n' '||') what=$3
    hits=$(grep -rnE "^[[:space:]]*#[[:space:]]*include[[:space:]]*<" "$folder" 2>/dev/null |
        grep -vE "#[[:space:]]*include[[:space:]]*<(${allowed%|})>")
    if [ -n "$hits" ]; then
        echo "$folder/ includes a header other than $what:"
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
for folder in $above_os; do
    case $folder in
    failure | trust | script | source) allow "$folder" "$standard" "the C++ standard library's" ;;
    deflate) allow "$folder" "$standard $deflate_libraries" "the C++ standard library's, libdeflate's and zlib's" ;;
    zip) allow "$folder" "$standard $libzip $libarchive" "the C++ standard library's, libzip's and libarchive's" ;;
    ui) allow "$folder" "$standard $libzip $qt_headers" "the C++ standard library's, libzip's and Qt's" ;;
    *) allow "$folder" "$standard $libzip" "the C++ standard library's and libzip's" ;;
    esac
done
# shellcheck disable=SC2086
forbid $above_os -- '"os/[a-z]+/' "a folder above os/ includes an implementation of os/"
forbid app -- '"ui/' "app/ includes ui/, which the program loads as a module"
# shellcheck disable=SC2086
forbid $core frame app -- "$qt" "the program includes Qt"
[ "$found" -eq 0 ] && echo "includes run one way: $(echo "$order" | sed 's# #/ -> #g')/ (app/ without ui/), system headers only in os/"
exit "$found"
