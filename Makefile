# Thin wrappers over CMake. `make test` sets up a fresh Debian 12 machine, builds and runs every
# test (each fuzz harness replayed once over the seeds among them); `make run` builds and starts the
# program; `make bench` builds and runs every benchmark (each prints its ratios beside their goals;
# a bench that fails is listed at the end, and fails the run); `make fuzz` builds the libFuzzer
# targets with clang and runs each for FUZZ_SECONDS. The debug build compiles the benchmarks too,
# so that `make test` keeps them building.
.PHONY: all deps configure build test run bench asan fuzz fuzz-build clean

FUZZ_SECONDS ?= 180
# The inputs every fuzz target starts from: seeds we chose, the test fixtures and the profiles (the
# same folders as TAMBRI_FUZZ_SEEDS in cmake/fuzz_targets.cmake, which the tests replay).
FUZZ_SEEDS = lib/fuzz/seeds apps/tambri/fuzz/seeds lib/tests/data lib/data/ptp

all: build

deps:
	scripts/install-deps

configure: deps
	cmake --preset debug

build: configure
	cmake --build --preset debug

test: build
	ctest --preset debug

# The virtual camera with the sample photos made at build time: a tethered shoot without a camera.
run: build
	build/apps/tambri/tambri --virtual-camera build/apps/tambri/samples/*.JPG

bench:
	scripts/install-deps bench
	cmake --preset release
	cmake --build --preset release
	@failed=""; for b in build-release/bench/bench_*; do echo "== $$b"; $$b || failed="$$failed $$(basename $$b)"; done; \
	if [ -n "$$failed" ]; then echo "benches that failed:$$failed"; exit 1; fi

asan: deps
	cmake --preset asan
	cmake --build --preset asan
	ctest --preset asan

fuzz-build:
	scripts/install-deps fuzz
	cmake --preset fuzz
	cmake --build --preset fuzz

# Each parser's fuzz target in turn, every one for its time. New inputs stay in build-fuzz/corpus/
# (the first folder given, the only one libFuzzer writes to); a finding ends that target with the
# input saved there, the others still run, and the findings are listed at the end (and fail).
fuzz: fuzz-build
	@found=""; for f in build-fuzz/lib/fuzz/fuzz_* build-fuzz/apps/tambri/fuzz/fuzz_*; do \
		name=$$(basename $$f); mkdir -p build-fuzz/corpus/$$name; echo "== $$name"; \
		$$f -max_total_time=$(FUZZ_SECONDS) -max_len=65536 -artifact_prefix=build-fuzz/corpus/$$name- \
			build-fuzz/corpus/$$name $(FUZZ_SEEDS) || found="$$found $$name"; \
	done; \
	if [ -n "$$found" ]; then echo "findings in:$$found (inputs in build-fuzz/corpus/)"; exit 1; fi

clean:
	rm -rf build build-release build-asan build-fuzz
