# Front door: `make run` builds the desktop app (only what it needs) and
# starts it, `make test` builds everything and runs every test. Both install
# what the machine is missing first.
BUILD_DIR ?= build
JOBS ?= $(shell nproc)
CMAKE_ARGS ?=

.PHONY: all deps configure build run test bench clean

all: build

deps:
	@scripts/install-deps

# The npm modules install while cmake configures (neither needs the other;
# the build's page steps need both). A build folder that is already
# configured is configured again only when CMAKE_ARGS asks for something:
# otherwise the build itself re-runs cmake when a CMakeLists.txt changed, and
# a configure with nothing changed would only cost its seconds.
configure:
	@scripts/install-deps --packages
	@scripts/install-deps --npm & npm=$$!; configured=0; \
	if [ ! -f $(BUILD_DIR)/build.ninja ] || [ -n "$(CMAKE_ARGS)" ]; then \
	  cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_ARGS) >/dev/null || configured=$$?; \
	fi; \
	wait $$npm && exit $$configured

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

# The program, its pages and plug-ins (tarnwick-run-deps), not the tests.
run: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS) --target tarnwick-run-deps
	@$(BUILD_DIR)/apps/desktop/tarnwick-desktop

test: build
	@scripts/run-tests $(BUILD_DIR)

# `make bench BENCH=tunnel` runs one benchmark (tunnel, startup, open).
bench: build
	@scripts/run-bench $(BUILD_DIR) $(BENCH)

clean:
	rm -rf $(BUILD_DIR)
