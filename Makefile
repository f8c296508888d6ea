# Kiv: the two commands a newcomer needs are `make run` and `make test`.
SHELL := /bin/bash
FUZZ_SECONDS ?= 60
TEST_FUZZ_SECONDS ?= 20
PROFILE ?= short

.PHONY: all deps configure build release test unit fuzz run bench clean

all: build

deps:
	@scripts/install-deps.sh

configure: deps
	cmake --preset debug -DKIV_WERROR=ON

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer.
build: configure
	cmake --build --preset debug

release: deps
	cmake --preset release -DKIV_WERROR=ON
	cmake --build --preset release

# Every CTest label (unit, integration, gui, slow), then each fuzzer briefly.
test: build
	ctest --preset debug
	$(MAKE) --no-print-directory fuzz FUZZ_SECONDS=$(TEST_FUZZ_SECONDS)

fuzz: deps
	cmake --preset fuzz -DKIV_WERROR=ON
	cmake --build --preset fuzz
	scripts/run-fuzzers.sh $(FUZZ_SECONDS) build/fuzz

run: release
	scripts/run-suite.sh build/release

# Server load benchmark on the release build: PROFILE=short (a few minutes) or full.
bench: release
	scripts/bench.sh $(PROFILE) build/release

clean:
	rm -rf build
