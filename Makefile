# Thin wrapper over the CMake presets: `make run` and `make test` are the two
# commands the README starts with.
JOBS ?= $(shell nproc)
DATA_DIR ?= $(CURDIR)/varnel-data
# Extra configure arguments for every preset (CI: warnings as errors).
CMAKE_ARGS ?=

FUZZ_SECONDS ?= 60
FUZZ_TARGETS := $(patsubst fuzz/%.cpp,%,$(wildcard fuzz/*Fuzzer.cpp))

.PHONY: deps build run run-uninstaller test bench fuzz clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset default $(CMAKE_ARGS)
	cmake --build --preset default -j $(JOBS)

run: build
	./scripts/demo.sh build/default "$(DATA_DIR)"

# Opens the uninstaller window on a demo world in a temporary folder (see
# scripts/uninstaller-demo.sh); nothing outside that folder is touched.
run-uninstaller: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS) --target varnel-uninstaller varnel-fixture-app
	./scripts/uninstaller-demo.sh build/default

test: deps
	cmake --preset default $(CMAKE_ARGS)
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)
	cmake --preset asan $(CMAKE_ARGS)
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	cmake --preset tsan $(CMAKE_ARGS)
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps
	cmake --preset release $(CMAKE_ARGS)
	cmake --build --preset release -j $(JOBS) --target varnel-bench
	./build/release/bench/varnel-bench $(BENCH_ARGS)

# Each fuzz target runs for FUZZ_SECONDS, starting from its committed seeds in
# fuzz/corpus/<target>/ (read only) and keeping what it finds in
# build/fuzz/corpus/<target>/. A crash, hang or sanitizer report stops the run
# and leaves the input in build/fuzz/artifacts/<target>/.
fuzz:
	./scripts/install-deps.sh fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS) --target $(FUZZ_TARGETS)
	@set -e; for target in $(FUZZ_TARGETS); do \
	  mkdir -p build/fuzz/corpus/$$target build/fuzz/artifacts/$$target; \
	  echo "== $$target ($(FUZZ_SECONDS) s)"; \
	  ./build/fuzz/fuzz/$$target -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=build/fuzz/artifacts/$$target/ \
	    build/fuzz/corpus/$$target fuzz/corpus/$$target; \
	done

clean:
	rm -rf build varnel-data
