# The two commands of the README: `make run` and `make test`.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_ARGS ?=

.PHONY: all deps configure build test run clean asan tsan soak

all: build

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS) $(CTEST_ARGS)

run: build
	@mkdir -p run/log
	./$(BUILD_DIR)/korvane -c packaging/korvane.example.yaml

asan:
	@$(MAKE) test BUILD_DIR=build-asan CMAKE_FLAGS="-DKORVANE_SANITIZE=address -DKORVANE_BUILD_BENCH=OFF"

tsan:
	@$(MAKE) test BUILD_DIR=build-tsan CMAKE_FLAGS="-DKORVANE_SANITIZE=thread -DKORVANE_BUILD_BENCH=OFF"

# Not part of the tests: 200,000 mixed scrapes against the built program,
# printing its memory, descriptors and threads every 10,000 (bench/README.md).
soak: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target soak
	./$(BUILD_DIR)/bench/soak

clean:
	rm -rf build build-asan build-tsan
