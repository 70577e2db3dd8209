# The two commands: `make demo` (a firmware update against the virtual adapter) and
# `make test` (every test, Linux and Windows under Wine). Both install what is missing.
SHELL := /bin/bash
JOBS ?= $(shell n=$$(nproc); [ $$n -gt 4 ] && n=4; echo $$n)

.PHONY: all bootstrap linux windows test test-linux test-windows demo package clean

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

# The release archives of both builds in build/packages/: kova-<version>-win64.zip,
# kova-<version>-Linux-x86_64.tar.gz and the .deb. CPack's work files stay in each build.
package: linux windows
	@rm -rf build/packages && mkdir -p build/packages
	@for tree in linux windows; do \
	  cpack --config build/$$tree/CPackConfig.cmake -B build/$$tree/cpack >build/$$tree/cpack.log 2>&1 || \
	    { cat build/$$tree/cpack.log; exit 1; }; \
	  find build/$$tree/cpack -maxdepth 1 -type f -exec cp {} build/packages/ \; ; \
	done
	@ls -1 build/packages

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
	@cmake --build build/bench -j$(JOBS) --target kova_bench kova-sim kova kova-flash kova_sample_image
	@cmake --preset windows-bench >/dev/null
	@cmake --build build/windows-bench -j$(JOBS) --target kova_wine_image
	bench/run build/bench build/windows-bench

# Habits: every C and C++ file git tracks is laid out as .clang-format says (the version
# is pinned, since clang-format's layout changes between releases), and the Linux build
# with its tests compiles warning-free under clang as well as g++.
.PHONY: check-format check-clang
CLANG_FORMAT ?= clang-format-14

check-format: bootstrap
	git ls-files -z '*.c' '*.cc' '*.cpp' '*.cxx' '*.h' '*.hh' '*.hpp' '*.inc' | \
	  xargs -0 $(CLANG_FORMAT) --dry-run -Werror
	mypy --strict --python-executable /usr/bin/python3 python/kova/station
	flake8 --max-line-length 120 python/kova/station tests/python/test_station*.py \
	  tests/python/test_dashboard.py tests/python/station_*.py bench/station_bench.py

check-clang: bootstrap
	@cmake --preset linux-clang >/dev/null
	@cmake --build build/linux-clang -j$(JOBS)
	ctest --preset linux-clang -j$(JOBS)
