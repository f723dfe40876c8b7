# The two commands of the README: `make run` and `make test`; `make bench` for the benchmarks.
# Each one installs what it needs first (scripts/setup skips what is already there). `make run`
# and `make bench` build only what they run (the target "program", plus "benchmarks" for the
# latter); `make test` builds everything.
SHELL := /bin/bash
JOBS ?= $(shell nproc)
APP := build/release/tessaline-client-native

.PHONY: run test bench setup configure

setup:
	@bash scripts/setup

configure: setup
	@cmake --preset release >/dev/null

run: configure
	@cmake --build --preset release -j $(JOBS) --target program
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	    echo "make run: no display (DISPLAY is not set), so the desktop window cannot open." >&2; \
	    echo "The command-line modes work without one: $(APP) kb|stt|mic|record|capture|replay|benchmark|benchmark-score|benchmark-export|benchmark-qualify ..." >&2; \
	    exit 1; \
	fi
	@$(APP)

test: setup
	@bash scripts/run-tests

bench: configure
	@cmake --build --preset release -j $(JOBS) --target program benchmarks
	@bash scripts/run-benchmarks
