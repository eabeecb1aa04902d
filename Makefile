# `make test` and `make demo` install what is missing first (scripts/setup.sh), so a fresh Debian
# machine needs nothing else; `make fuzz` installs its own extras too. Every other target installs
# nothing: it names the Debian packages it lacks and stops.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

# What is installed and packaged: built without the tests, and so without the pause they drive.
RELEASE_BUILD ?= build-release
SANITIZE_BUILD ?= build-sanitize
TSAN_BUILD ?= build-tsan
FUZZ_SECONDS ?= 60

.PHONY: all setup prepare build test test-long test-big check-sanitize check-tsan fuzz demo clean release install package bench bench-quick bench-large lint \
  windows windows-x86 test-windows test-windows-i686 test-windows-gui

all: build

setup:
	@./scripts/setup.sh

# What the build needs: checked by default; installed for test and demo, whose setting holds for
# every target they need (build, the configuration).
PREPARE = ./scripts/setup.sh --check build
test demo: PREPARE = ./scripts/setup.sh
test-long test-big bench bench-quick bench-large check-sanitize check-tsan: PREPARE = ./scripts/setup.sh --check build test
lint: PREPARE = ./scripts/setup.sh --check build lint

prepare:
	@$(PREPARE)

$(BUILD)/CMakeCache.txt: | prepare
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: prepare $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE long

# The slow sweep: the program killed at moments spread over a large run's time.
test-long: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -L long

# The house format, clang-tidy, include-what-you-use on the core and the one-way layers; fails on any finding.
lint: build
	./scripts/lint.sh $(BUILD)

# Slow: a file larger than 4 GiB archived, checked and deleted.
test-big: build
	cd $(BUILD) && ORVANDEL_BIG_FILE=1 ctest --output-on-failure -V -R fault_big_file

# The test suite built with AddressSanitizer and UndefinedBehaviorSanitizer (the packaging tests aside:
# they check files, not memory); any report fails it.
check-sanitize: prepare
	cmake -S . -B $(SANITIZE_BUILD) -DORVANDEL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -LE long -E '^(package_deb|desktop_install)$$'

# ThreadSanitizer on the core tests and the end-to-end runs that work the threads hardest: thousands of
# small files, large files in pieces, runs that overlap, failures injected mid-run. Any report fails it.
check-tsan: prepare
	cmake -S . -B $(TSAN_BUILD) -DORVANDEL_TSAN=ON $(CMAKE_FLAGS)
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target Orvandel core_tests fault_shim
	cd $(TSAN_BUILD) && export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/tests/tsan.supp && ./tests/core_tests --gtest_brief=1 && \
	  ctest --output-on-failure -j $(JOBS) -R '^fault_(errors|overlap)$$'

# libFuzzer, FUZZ_SECONDS each, built with clang: the script reader, the number rule, the record
# reader, the checks, the merge and the walk through archives inside archives (scripts/fuzz.sh).
fuzz:
	@./scripts/setup.sh fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) ./scripts/fuzz.sh

# Builds only the program, not the tests.
demo: prepare $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target Orvandel
	@./scripts/demo.sh $(BUILD)/Orvandel

# Batch runs against Info-ZIP's `zip -q -j` and 7-Zip's `a -tzip` at the same level, and against
# libdeflate alone in memory (the work's limit), every shape of work taking turns (corpora generated
# once, kept in build/bench-corpora); bench-quick: 200 files of 1 MB at level 6 alone; bench-large:
# 2000 files of 1 MB, 20 files of 100 MB and 300 000 files of 4 KB.
BENCH_ROUNDS ?= 3

bench: build
	python3 tests/bench/bench.py $(BUILD)/Orvandel --rounds $(BENCH_ROUNDS) --corpora $(BUILD)/bench-corpora --limit $(BUILD)/tests/deflate_limit

bench-quick: build
	python3 tests/bench/bench.py $(BUILD)/Orvandel --shapes 200x1MB-6 --rounds 5 --corpora $(BUILD)/bench-corpora --limit $(BUILD)/tests/deflate_limit

bench-large: build
	python3 tests/bench/bench.py $(BUILD)/Orvandel --shapes 2000x1MB-6,20x100MB-6,300000x4KB-6 --rounds $(BENCH_ROUNDS) --corpora $(BUILD)/bench-corpora --limit $(BUILD)/tests/deflate_limit

$(RELEASE_BUILD)/CMakeCache.txt: | prepare
	cmake -S . -B $(RELEASE_BUILD) -DBUILD_TESTING=OFF $(CMAKE_FLAGS)

release: prepare $(RELEASE_BUILD)/CMakeCache.txt
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

install: release
	cmake --install $(RELEASE_BUILD)

# The Debian packages: $(RELEASE_BUILD)/orvandel_2.1-1_amd64.deb, the program, and
# $(RELEASE_BUILD)/orvandel-gui_2.1-1_amd64.deb, its windows.
package: release
	cd $(RELEASE_BUILD) && cpack -G DEB

# Orvandel for Windows, cross-built with MinGW-w64 (each installs what it needs first):
# windows: for 64-bit and for 32-bit Windows, the program and its windows against the Qt of
#   ~/.cache/orvandel-windows (built there the first time for each), then in $(WINDOWS_RELEASE)/dist
#   the portable zip and the installer of each;
# windows-x86: the 32-bit zip and installer alone;
# test-windows: the core's and the windows' tests and batch runs of Orvandel.exe under Wine, for 64-bit
#   Windows and then for 32-bit Windows in a 32-bit Wine (CI runs it); test-windows-i686: the latter alone;
# test-windows-gui: the windows, the error box and both installers under Wine and Xvfb, with screenshots.
WINDOWS_BUILD ?= build-windows
WINDOWS_RELEASE ?= build-windows-release

windows:
	WINDOWS_BUILD=$(WINDOWS_RELEASE) JOBS=$(JOBS) ./scripts/package-windows.sh

windows-x86:
	WINDOWS_ARCH=i686 WINDOWS_BUILD=$(WINDOWS_RELEASE) JOBS=$(JOBS) ./scripts/package-windows.sh

test-windows:
	WINDOWS_BUILD=$(WINDOWS_BUILD) JOBS=$(JOBS) ./scripts/test-windows.sh
	$(MAKE) --no-print-directory test-windows-i686

test-windows-i686:
	WINDOWS_ARCH=i686 WINDOWS_BUILD=$(WINDOWS_BUILD)-i686 JOBS=$(JOBS) ./scripts/test-windows.sh

test-windows-gui:
	WINDOWS_BUILD=$(WINDOWS_RELEASE) JOBS=$(JOBS) ./scripts/test-windows-gui.sh

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-fuzz $(WINDOWS_BUILD) $(WINDOWS_RELEASE) $(WINDOWS_BUILD)-i686 $(WINDOWS_RELEASE)-i686
