# Front door: `make run` starts the desktop app, `make test` runs every test.
# Both install what the machine is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

# The npm modules install while cmake configures (neither needs the other;
# the build's page steps need both).
configure:
	@scripts/install-deps --packages
	@scripts/install-deps --npm & npm=$$!; \
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS) >/dev/null; configured=$$?; \
	wait $$npm && exit $$configured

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
