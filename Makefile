# The two commands: `make demo` (a firmware update against the virtual adapter) and
# `make test` (every test, Linux and Windows under Wine). Both install what is missing.
SHELL := /bin/bash
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)

.PHONY: all bootstrap linux windows test test-linux test-windows demo clean

all: linux

bootstrap:
	@scripts/bootstrap

linux: bootstrap
	@cmake --preset linux >/dev/null
	@cmake --build build/linux -j$(JOBS)

windows: bootstrap
	@cmake --preset windows >/dev/null
	@cmake --build build/windows -j$(JOBS)

test: test-linux test-windows

test-linux: linux
	ctest --test-dir build/linux --output-on-failure -j$(JOBS)

test-windows: windows
	scripts/test-windows

demo: linux
	@scripts/demo

clean:
	rm -rf build

# Hardening: the Linux suites under AddressSanitizer with UndefinedBehaviorSanitizer and
# under ThreadSanitizer, each fuzzer for FUZZ_SECONDS, and the benchmark table.
.PHONY: check-sanitizers check-asan check-tsan fuzz bench
FUZZ_SECONDS ?= 60

check-sanitizers: check-asan check-tsan

check-asan check-tsan: check-%: bootstrap
	@cmake --preset linux-$* >/dev/null
	@cmake --build build/linux-$* -j$(JOBS)
	ctest --preset linux-$* -j$(JOBS)

fuzz: bootstrap
	@cmake --preset fuzz >/dev/null
	@cmake --build build/fuzz -j$(JOBS) --target fuzzers
	fuzz/run build/fuzz $(FUZZ_SECONDS)

bench: bootstrap
	@cmake --preset bench >/dev/null
	@cmake --build build/bench -j$(JOBS) --target kova_bench kova-sim kova kova-flash
	@cmake --preset windows-bench >/dev/null
	@cmake --build build/windows-bench -j$(JOBS) --target kova_wine_image
	bench/run build/bench build/windows-bench
