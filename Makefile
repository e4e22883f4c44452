# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_ARGS ?=
# `make run` and `make package` need neither the tests nor the benchmarks, nor
# the packages that only those need.
# Warnings are errors in the developers' and CI's build (`make test`), not in
# the builds of users (`make run`, `make package`), where a newer compiler's
# harmless new warning must not stop them.
LEAN_FLAGS = -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF -DKORVANE_WERROR=OFF
FULL_FLAGS = -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=ON -DKORVANE_WERROR=ON
# A configure step is quiet when it succeeds; when it fails, CMake's report
# (which names a missing library) is printed before its errors end the step.
quiet = out=$$($(1)) || { printf '%s\n' "$$out"; exit 1; }

.PHONY: all deps deps-run configure configure-run build build-run test run package clean asan tsan \
	format-check clang clang-build fuzz soak

all: build

deps:
	@bash scripts/install-deps test

deps-run:
	@bash scripts/install-deps run

configure: deps
	@$(call quiet,cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(FULL_FLAGS) $(CMAKE_FLAGS))

configure-run: deps-run
	@$(call quiet,cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LEAN_FLAGS) $(CMAKE_FLAGS))

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build-run: configure-run
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

run: build-run
	@mkdir -p run/log run/textfile
	./$(BUILD_DIR)/korvane -c packaging/korvane.example.yaml

# A Debian package of the service (build-package/korvane_<version>_<arch>.deb),
# compiled with Debian's hardening flags (fortify, stack protector, relro, bindnow).
# MAINTAINER="Name <address>" names whoever builds it (KORVANE_MAINTAINER);
# once given, the build folder keeps it.
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
MAINTAINER ?=
package: deps-run
	@$(MAKE) configure-run BUILD_DIR=build-package CMAKE_FLAGS="-DCMAKE_INSTALL_PREFIX=/usr \
	  '-DCMAKE_CXX_FLAGS=$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)' \
	  '-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_FLAGS) LDFLAGS)' \
	  $(if $(MAINTAINER),'-DKORVANE_MAINTAINER=$(MAINTAINER)') $(CMAKE_FLAGS)"
	@cmake --build build-package -j $(JOBS) --target korvane_install_files
	@cd build-package && cpack -G DEB

# The sanitizer builds are the presets of CMakePresets.json, each in its own
# build-<preset> folder. They compile at -O1: the checks are the same as at
# -O3, the build takes a fraction of the time, and the reports keep their
# frames. ccache is used when the environment names it
# (CMAKE_CXX_COMPILER_LAUNCHER=ccache), never required.
asan tsan: deps
	@$(call quiet,cmake --preset $@ $(CMAKE_FLAGS))
	@cmake --build --preset $@ -j $(JOBS)
	@ctest --preset $@ -j $(JOBS) $(CTEST_ARGS)

# clang-format 14 over every tracked C++ file; reports, changes nothing.
format-check: deps
	@git ls-files -z '*.cc' '*.h' | xargs -0 clang-format-14 --dry-run -Werror

# Every target built by clang with warnings as errors (the clang preset, in
# build-clang: compiled at -O0 and uninstrumented, for the warnings alone),
# then each fuzz target built with the code it reaches instrumented (the
# fuzz preset, in build-fuzz) and run for FUZZ_SECONDS on a scratch corpus in
# build-fuzz/corpus (fuzz/run). `clang-build` is the first half alone, `fuzz`
# the second.
FUZZ_SECONDS ?= 20
clang: clang-build fuzz

clang-build: deps
	@$(call quiet,cmake --preset clang $(CMAKE_FLAGS))
	@cmake --build --preset clang -j $(JOBS)

fuzz: deps
	@$(call quiet,cmake --preset fuzz $(CMAKE_FLAGS))
	@cmake --build --preset fuzz -j $(JOBS) --target korvane_fuzzers
	@bash fuzz/run build-fuzz $(FUZZ_SECONDS)

# Not part of the tests: 200,000 mixed scrapes against the built program,
# printing its memory, descriptors and threads every 10,000 (bench/README.md).
soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target soak
	./$(BUILD_DIR)/bench/soak

clean:
	rm -rf build build-asan build-tsan build-package build-clang build-fuzz
