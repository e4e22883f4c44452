# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_ARGS ?=
# `make run` and `make package` need neither the tests nor the benchmarks, nor
# the packages that only those need.
LEAN_FLAGS = -DKORVANE_BUILD_TESTS=OFF -DKORVANE_BUILD_BENCH=OFF
FULL_FLAGS = -DKORVANE_BUILD_TESTS=ON -DKORVANE_BUILD_BENCH=ON

.PHONY: all deps deps-run configure configure-run build build-run test run package clean asan tsan soak

all: build

deps:
	@bash scripts/install-deps test

deps-run:
	@bash scripts/install-deps run

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(FULL_FLAGS) $(CMAKE_FLAGS) >/dev/null

configure-run: deps-run
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(LEAN_FLAGS) $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

build-run: configure-run
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target korvane

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

run: build-run
	@mkdir -p run/log
	./$(BUILD_DIR)/korvane -c packaging/korvane.example.yaml

# A Debian package of the service (build-package/korvane_<version>_<arch>.deb),
# compiled with Debian's hardening flags (fortify, stack protector, relro, bindnow).
DEB_FLAGS = DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get
package: deps-run
	@$(MAKE) configure-run BUILD_DIR=build-package CMAKE_FLAGS="-DCMAKE_INSTALL_PREFIX=/usr \
	  '-DCMAKE_CXX_FLAGS=$$($(DEB_FLAGS) CPPFLAGS) $$($(DEB_FLAGS) CXXFLAGS)' \
	  '-DCMAKE_EXE_LINKER_FLAGS=$$($(DEB_FLAGS) LDFLAGS)' $(CMAKE_FLAGS)"
	@cmake --build build-package -j $(JOBS) --target korvane_install_files
	@cd build-package && cpack -G DEB

# The sanitizer builds are the presets of CMakePresets.json, each in its own
# build-<preset> folder. ccache is used when the environment names it
# (CMAKE_CXX_COMPILER_LAUNCHER=ccache), never required.
asan tsan: deps
	@cmake --preset $@ $(CMAKE_FLAGS) >/dev/null
	@cmake --build --preset $@ -j $(JOBS)
	@ctest --preset $@ -j $(JOBS) $(CTEST_ARGS)

# Not part of the tests: 200,000 mixed scrapes against the built program,
# printing its memory, descriptors and threads every 10,000 (bench/README.md).
soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target soak
	./$(BUILD_DIR)/bench/soak

clean:
	rm -rf build build-asan build-tsan build-package build-fuzz
