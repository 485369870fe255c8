# gridlark: `make run` plays, `make test` installs, builds and tests everything.
NATIVE := build/native
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all setup configure build test run bench clean

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(NATIVE) -j $(JOBS)

test: build
	@ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

run: build
	@$(NATIVE)/tools/gridlark-sim demo

bench: build
	@$(NATIVE)/tests/bench/rules_bench
	@$(NATIVE)/tools/gridlark-sim bench --games 2000

clean:
	rm -rf build
