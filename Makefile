# Thin front over CMake. Every target first installs what is missing.
JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
TSAN_TESTS ?= RarThreads|EngineThreads|RuntimeSync|ScannerWorker|Thread|Mutex|Cond|RwLock|Semaphore|EventArray|SyncTempStream|RunLoop|LoopSocket|RunCmdAsync
CMAKE_GEN = cmake -S . -Wno-dev
# The builds below run make again through cmake: no directory lines from it.
MAKEFLAGS += --no-print-directory

.PHONY: all build deps test bench demo fuzz tsan format format-check clean

all: build

deps:
	@scripts/install-deps test

build:
	@scripts/install-deps build
	$(CMAKE_GEN) -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPELKS_TESTS=OFF
	cmake --build build -j $(JOBS)

test:
	@scripts/install-deps test
	$(CMAKE_GEN) -B build-test -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 \
		-DPELKS_SANITIZE=ON -DPELKS_WERROR=ON
	cmake --build build-test -j $(JOBS)
	cd build-test && ctest --output-on-failure -j $(JOBS)

bench:
	@scripts/install-deps bench
	$(CMAKE_GEN) -B build-bench -DCMAKE_BUILD_TYPE=Release -DPELKS_TESTS=OFF -DPELKS_BENCH=ON
	cmake --build build-bench -j $(JOBS)
	@scripts/run-benches build-bench

demo: build
	@scripts/install-deps demo
	@scripts/demo build

fuzz:
	@scripts/install-deps fuzz
	CC=clang CXX=clang++ $(CMAKE_GEN) -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DPELKS_FUZZ=ON -DPELKS_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)
	@scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

tsan:
	@scripts/install-deps test
	$(CMAKE_GEN) -B build-tsan -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS=-O1 -DPELKS_TSAN=ON
	cmake --build build-tsan -j $(JOBS)
	cd build-tsan && ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

format:
	@git ls-files '*.h' '*.cpp' | xargs -r clang-format -i

format-check:
	@git ls-files '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

clean:
	rm -rf build build-test build-bench build-fuzz build-tsan
