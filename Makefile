# Every target installs what is missing first, so a fresh Debian machine needs nothing else.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

SANITIZE_BUILD ?= build-sanitize
FUZZ_SECONDS ?= 60

.PHONY: all setup build test test-big check-sanitize fuzz demo clean install package bench bench-large lint

all: build

setup:
	@./scripts/setup.sh

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The house format, clang-tidy, include-what-you-use on the core and the one-way layers; fails on any finding.
lint: build
	./scripts/lint.sh $(BUILD)

# Slow: a file larger than 4 GiB archived, checked and deleted.
test-big: build
	cd $(BUILD) && ORVANDEL_BIG_FILE=1 ctest --output-on-failure -V -R fault_big_file

# The whole test suite built with AddressSanitizer and UndefinedBehaviorSanitizer; any report fails it.
check-sanitize: setup
	cmake -S . -B $(SANITIZE_BUILD) -DORVANDEL_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS)

# libFuzzer on the script reader and the number rule, FUZZ_SECONDS each, built with clang.
fuzz:
	@./scripts/setup.sh fuzz
	FUZZ_SECONDS=$(FUZZ_SECONDS) JOBS=$(JOBS) ./scripts/fuzz.sh

demo: build
	@./scripts/demo.sh $(BUILD)/Orvandel

# Batch run against Info-ZIP on 200 files of 1 MB; bench-large on 2 GB (generated once, kept in build/).
bench: build
	python3 tests/bench/bench.py $(BUILD)/Orvandel --files 200 --size-mb 1

bench-large: build
	python3 tests/bench/bench.py $(BUILD)/Orvandel --files 2000 --size-mb 1 --rounds 3
	python3 tests/bench/bench.py $(BUILD)/Orvandel --files 20 --size-mb 100 --rounds 3

install: build
	cmake --install $(BUILD)

# The Debian package, $(BUILD)/orvandel_2.1-1_amd64.deb.
package: build
	cd $(BUILD) && cpack -G DEB

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD) build-fuzz
