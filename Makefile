# gridlark: `make run` plays, `make test` installs, builds and tests everything.
NATIVE := build/native
WASM := build/wasm
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Debian's Emscripten finds its node modules only with this.
EMENV := NODE_PATH=/usr/share/nodejs

.PHONY: all setup configure build page test run demo bench clean

all: build page

setup:
	@bash scripts/setup.sh

configure: setup
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release >/dev/null

build: configure
	@cmake --build $(NATIVE) -j $(JOBS)

# The web page: C++ to WebAssembly, then the content-hashed files in build/wasm/dist.
page: setup
	@$(EMENV) emcmake cmake -S . -B $(WASM) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(EMENV) cmake --build $(WASM) -j $(JOBS)
	@node scripts/build-page.mjs

test: build page
	@ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)

# Serves the web edition on 127.0.0.1 and prints its address.
run: page
	@node scripts/serve.mjs

# One Classic game played by the auto-player, printed in the terminal.
demo: build
	@$(NATIVE)/tools/gridlark-sim demo

bench: build
	@$(NATIVE)/tests/bench/rules_bench
	@$(NATIVE)/tools/gridlark-sim bench --games 2000

clean:
	rm -rf build
