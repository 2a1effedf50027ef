# Thin wrapper over the CMake presets: `make run` and `make test` are the two
# commands the README starts with.
JOBS ?= $(shell nproc)
DATA_DIR ?= $(CURDIR)/varnel-data

.PHONY: deps build run test bench clean

deps:
	./scripts/install-deps.sh

build: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	./scripts/demo.sh build/default "$(DATA_DIR)"

test: deps
	cmake --preset default
	cmake --build --preset default -j $(JOBS)
	ctest --preset default -j $(JOBS)
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan -j $(JOBS)
	cmake --preset tsan
	cmake --build --preset tsan -j $(JOBS)
	ctest --preset tsan -j $(JOBS)

bench: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS) --target varnel-bench
	./build/release/bench/varnel-bench $(BENCH_ARGS)

clean:
	rm -rf build varnel-data
