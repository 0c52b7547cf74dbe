# Thin wrappers over CMake. `make test` sets up a fresh Debian 12 machine, builds and runs every
# test; `make run` builds and starts the program; `make bench` builds and runs the benchmarks;
# `make fuzz` builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS.
.PHONY: all deps configure build test run bench asan fuzz clean

FUZZ_SECONDS ?= 180

all: build

deps:
	scripts/install-deps

configure: deps
	cmake --preset debug

build: configure
	cmake --build --preset debug

test: build
	ctest --preset debug

run: build
	@if [ -x build/apps/tambri/tambri ]; then build/apps/tambri/tambri; \
	else echo "The desktop application is not built yet; the core library is in build/lib/libqzlib.so."; fi

bench:
	scripts/install-deps bench
	cmake --preset release
	cmake --build --preset release
	@for b in build-release/bench/bench_*; do echo "== $$b"; $$b; done

asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

# Each parser's fuzz target in turn, seeded with the test files; new inputs stay in
# build-fuzz/corpus/, and a finding stops the run with the crashing input saved there.
fuzz:
	scripts/install-deps fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz
	@for f in build-fuzz/lib/fuzz/fuzz_*; do \
		name=$$(basename $$f); mkdir -p build-fuzz/corpus/$$name; echo "== $$name"; \
		$$f -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -artifact_prefix=build-fuzz/corpus/$$name- \
			build-fuzz/corpus/$$name lib/tests/data lib/data/ptp || exit 1; \
	done

clean:
	rm -rf build build-release build-asan build-fuzz
