# Front door: `make run` starts the desktop app, `make test` runs every test.
# Both install what the machine is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS) >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

run: build
	@$(BUILD_DIR)/apps/desktop/tarnwick-desktop

test: build
	@scripts/run-tests $(BUILD_DIR)

# `make bench BENCH=tunnel` runs one benchmark (tunnel, startup, open).
bench: build
	@scripts/run-bench $(BUILD_DIR) $(BENCH)

clean:
	rm -rf $(BUILD_DIR)
