# Every target installs what is missing first, so a fresh Debian machine needs nothing else.
BUILD   ?= build
JOBS    ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: all setup build test demo clean install bench bench-large

all: build

setup:
	@./scripts/setup.sh

$(BUILD)/CMakeCache.txt: | setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: setup $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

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

clean:
	rm -rf $(BUILD)
