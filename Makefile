# The two commands of the README, and what they share.
#   make run   install what is missing, build, start `olvenk serve` on ./.olvenk (HTTP 8080, HTTPS 8443)
#   make test  install what is missing, build, run the whole test suite (sanitized build with
#              warnings as errors, CTest)
#   make build the release program at build/release/olvenk
#   make bench benchmarks side by side with their peers; figures go to bench/RESULTS.md

SHELL := /bin/bash
JOBS ?= $(shell nproc)
CMAKE_COMMON := -G Ninja -DCMAKE_EXPORT_COMPILE_COMMANDS=ON

.PHONY: deps build test run bench clean agents

deps:
	@scripts/install-deps.sh

build: deps
	@# The dashboard first, so that web/dist is embedded; without Node.js the server still builds
	@# and serves its "not included" page.
	@web/build.sh
	@# The Windows agents next, so that the release server carries them in its "bin" resource;
	@# without MinGW the server still builds ("built without the Windows agents").
	@if command -v x86_64-w64-mingw32-g++-posix >/dev/null 2>&1; then \
	  cmake -S . -B build/mingw $(CMAKE_COMMON) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-toolchain.cmake \
	    -DCMAKE_BUILD_TYPE=Release >/dev/null && ninja -C build/mingw -j $(JOBS) olvenk-agent olvenk-firstboot; \
	else echo "build: MinGW-w64 is missing; building without the Windows agents"; fi
	@cmake -S . -B build/release $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DOLVENK_TESTS=OFF \
	  -DOLVENK_RES_BIN=$(CURDIR)/build/mingw/agents >/dev/null
	@ninja -C build/release -j $(JOBS) olvenk

test: build
	@cmake -S . -B build/fuzz $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++-16 \
	  -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DOLVENK_TESTS=OFF -DOLVENK_FUZZ=ON -DOLVENK_WERROR=ON >/dev/null
	@ninja -C build/fuzz -j $(JOBS) fuzzers
	@cmake -S . -B build/mingw $(CMAKE_COMMON) -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-toolchain.cmake \
	  -DCMAKE_BUILD_TYPE=Release >/dev/null
	@ninja -C build/mingw -j $(JOBS)
	@cmake -S . -B build/test $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" \
	  -DOLVENK_SANITIZE=ON -DOLVENK_WERROR=ON -DOLVENK_RES_BIN=$(CURDIR)/build/mingw/agents >/dev/null
	@ninja -C build/test -j $(JOBS)
	@cd build/test && ctest --output-on-failure -j $(JOBS) --timeout 900

run: build
	@scripts/run-local.sh

bench: build
	@cmake -S . -B build/bench $(CMAKE_COMMON) -DCMAKE_BUILD_TYPE=Release -DOLVENK_TESTS=OFF -DOLVENK_BENCH=ON >/dev/null
	@ninja -C build/bench -j $(JOBS)
	@bench/run.sh

clean:
	rm -rf build
