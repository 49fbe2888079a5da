# Brevan: `make run` and `make test` install what is missing, build and go.
BUILD ?= build
JOBS ?= $(shell nproc)
# Warnings are errors in CI.
WERROR ?= $(if $(CI),ON,OFF)
CMAKE_FLAGS ?=
SUDO := $(shell [ "$$(id -u)" = 0 ] || echo sudo)
FUZZ_SECONDS ?= 60

configure = cmake -S . -B $(1) -G Ninja -DCMAKE_COMPILE_WARNING_AS_ERROR=$(WERROR) $(2) $(CMAKE_FLAGS)

.PHONY: deps build test test-asan test-tsan fuzz run bench screenshot package clean

deps:
	@$(SUDO) scripts/install-deps

build: deps
	$(call configure,$(BUILD),-DCMAKE_BUILD_TYPE=RelWithDebInfo)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

# Every test with AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: deps
	$(call configure,build-asan,-DCMAKE_BUILD_TYPE=Debug -DBREVAN_SANITIZE=address$(,)undefined)
	cmake --build build-asan -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
		ctest --test-dir build-asan --output-on-failure -j $(JOBS)

# The concurrency tests with ThreadSanitizer.
test-tsan: deps
	$(call configure,build-tsan,-DCMAKE_BUILD_TYPE=Debug -DBREVAN_SANITIZE=thread -DBREVAN_BUILD_APP=OFF)
	cmake --build build-tsan -j $(JOBS)
	TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" \
		ctest --test-dir build-tsan --output-on-failure -j $(JOBS) -L concurrency

# The libFuzzer targets, each for FUZZ_SECONDS under AddressSanitizer.
fuzz: deps
	$(call configure,build-fuzz,-DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DBREVAN_BUILD_FUZZ=ON -DBREVAN_BUILD_APP=OFF -DBREVAN_BUILD_TESTS=OFF)
	cmake --build build-fuzz -j $(JOBS)
	scripts/run-fuzzers build-fuzz $(FUZZ_SECONDS)

run: build
	scripts/run-app $(BUILD)

bench: deps
	scripts/run-bench

screenshot: build
	scripts/screenshot $(BUILD)

# The Debian package, build-package/brevan_<version>_<arch>.deb; its metainfo is
# checked with appstreamcli. scripts/test-package installs it on a fresh Debian 12.
package: deps
	$(call configure,build-package,-DCMAKE_BUILD_TYPE=Release -DBREVAN_BUILD_TESTS=OFF)
	cmake --build build-package -j $(JOBS)
	appstreamcli validate --no-net app/resources/com.ostrik.Brevan.metainfo.xml
	cd build-package && cpack -G DEB

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz build-bench build-package

, := ,
