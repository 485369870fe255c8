# gridlark: `make run` plays, `make test` installs, builds and tests everything.
NATIVE := build/native
WASM := build/wasm
# Test builds: the page and the desktop program pointed at the local platform test server.
TEST_SERVER := https://127.0.0.1:47810
WASM_TEST := build/wasm-test
DESKTOP := build/desktop
# The Windows program, cross-built with MinGW-w64; its tests run under Wine.
WINDOWS := build/windows
WINDOWS_DEPS := build/windows-deps
# Checked builds: unit tests and fuzz-corpus replays under the sanitizers; libFuzzer targets.
SANITIZE := build/sanitize
FUZZ := build/fuzz
FUZZ_SECONDS ?= 60
# make soak: how long the desktop program is played.
SOAK_MINUTES ?= 30
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
# Debian's Emscripten finds its node modules only with this.
EMENV := NODE_PATH=/usr/share/nodejs
# make install / uninstall: where the program goes, and a staging folder put before it.
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: all setup page page-test build desktop sanitize fuzz test run demo bench clean install uninstall package windows release soak

all: build

setup:
	@bash scripts/setup.sh

# The web page: C++ to WebAssembly, then the content-hashed files in build/wasm/dist.
page: setup
	@$(EMENV) emcmake cmake -S . -B $(WASM) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@$(EMENV) cmake --build $(WASM) -j $(JOBS)
	@node scripts/build-page.mjs --wasm-dir $(WASM)

page-test: setup
	@$(EMENV) emcmake cmake -S . -B $(WASM_TEST) -DCMAKE_BUILD_TYPE=Release \
		-DGRIDLARK_SERVER_URL=$(TEST_SERVER) >/dev/null
	@$(EMENV) cmake --build $(WASM_TEST) -j $(JOBS)
	@node scripts/build-page.mjs --wasm-dir $(WASM_TEST)

# Libraries, tools, tests and the desktop program (which embeds the page).
build: page
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS)

# The desktop program with its test hooks, for the desktop and update tests.
desktop: page-test
	@cmake -S . -B $(DESKTOP) -DCMAKE_BUILD_TYPE=Release -DGRIDLARK_TEST_HOOKS=ON \
		-DGRIDLARK_SERVER_URL=$(TEST_SERVER) -DGRIDLARK_PAGE_DIR=$(CURDIR)/$(WASM_TEST)/dist >/dev/null
	@cmake --build $(DESKTOP) -j $(JOBS) --target gridlark platform-server release-stand-in

# The Windows program and its tests (release settings), cross-built; the libraries it needs are
# made once into build/windows-deps.
# The page is embedded by the gridlark-embed of the native build.
windows: page
	@JOBS=$(JOBS) bash scripts/windows-deps.sh $(WINDOWS_DEPS)
	@cmake -S . -B $(NATIVE) -DCMAKE_BUILD_TYPE=Release >/dev/null
	@cmake --build $(NATIVE) -j $(JOBS) --target gridlark-embed
	@cmake -S . -B $(WINDOWS) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake \
		-DCMAKE_BUILD_TYPE=Release -DGRIDLARK_WINDOWS_DEPS=$(CURDIR)/$(WINDOWS_DEPS) \
		-DGRIDLARK_PAGE_DIR=$(CURDIR)/$(WASM)/dist \
		-DGRIDLARK_EMBED_TOOL=$(CURDIR)/$(NATIVE)/host/gridlark-embed >/dev/null
	@cmake --build $(WINDOWS) -j $(JOBS)

# Both programs signed with the publisher's minisign secret key (KEY=<path>, never kept in the
# repository) and the update server's folder in build/release (BASE_URL: where it is served;
# default the builds' server address). Build both with -DGRIDLARK_UPDATE_PUBKEY set first.
# With an Authenticode certificate (SIGN_CERT=<.p12/.pfx, or PEM with SIGN_KEY=<key>>; its
# password from SIGN_PASSWORD_FILE=<file> or an exported SIGN_PASSWORD; SIGN_TIMESTAMP=<RFC 3161
# server>), gridlark.exe, the uninstaller and the installer are signed with it first; these
# settings reach the script as environment variables (make exports its command-line variables).
# The work is scripts/release.sh, which also runs on builds made earlier.
RELEASE := build/release
release: build windows
	@bash scripts/release.sh "$(KEY)" $(RELEASE) $(NATIVE) $(WINDOWS) "$(BASE_URL)"

# The unit tests and the replays of every fuzz target's corpus and findings, built once more
# with AddressSanitizer and UndefinedBehaviorSanitizer (no page, no window).
sanitize: setup
	@cmake -S . -B $(SANITIZE) -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" \
		-DGRIDLARK_SANITIZE=ON -DGRIDLARK_PAGE_DIR=$(CURDIR)/$(SANITIZE)/no-page >/dev/null
	@cmake --build $(SANITIZE) -j $(JOBS)
	@ctest --test-dir $(SANITIZE) --output-on-failure -j $(JOBS)

# Every fuzz target searches for FUZZ_SECONDS (clang's libFuzzer); new inputs collect in
# build/fuzz/corpus, findings in build/fuzz/findings.
fuzz: setup
	@cmake -S . -B $(FUZZ) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
		-DGRIDLARK_FUZZ=ON -DGRIDLARK_WERROR=OFF -DGRIDLARK_PAGE_DIR=$(CURDIR)/$(FUZZ)/no-page >/dev/null
	@cmake --build $(FUZZ) -j $(JOBS) --target fuzz-targets
	@bash scripts/fuzz.sh $(FUZZ) $(FUZZ_SECONDS)

# The Windows tests run under Wine; a test that fails runs once more, since Wine's TLS now and
# then answers a first connection of a process as invalid.
test: build desktop windows
	@ctest --test-dir $(NATIVE) --output-on-failure -j $(JOBS)
	@ctest --test-dir $(DESKTOP) --output-on-failure -L desktop
	@ctest --test-dir $(WINDOWS) --output-on-failure -L windows --repeat until-pass:2
	@$(MAKE) --no-print-directory sanitize

# A long session of the desktop test build (not part of `make test`): runs, panels, gifts and
# resizes for SOAK_MINUTES; fails when the web process died, a run was booked twice or not at
# all, memory kept growing, or the page reported an error.
soak: desktop
	@flock /tmp/gridlark-47810.lock env SOAK_MINUTES=$(SOAK_MINUTES) \
		GRIDLARK_HOST=$(CURDIR)/$(DESKTOP)/gridlark node tests/desktop/soak.mjs

# The desktop program; with no display, the web edition on 127.0.0.1.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ] && [ -x $(NATIVE)/gridlark ]; then \
		$(NATIVE)/gridlark; \
	else \
		node scripts/serve.mjs; \
	fi

# The desktop program, its menu entry, icons and metadata under $(DESTDIR)$(PREFIX). Builds only
# when nothing is built yet, so that `make && sudo make install` builds nothing as root.
install:
	@[ -x $(NATIVE)/gridlark ] || $(MAKE) build
	@DESTDIR="$(DESTDIR)" cmake --install $(NATIVE) --prefix "$(PREFIX)" --strip

# Removes exactly the files `make install` puts there (the same PREFIX and DESTDIR).
uninstall:
	@bash scripts/uninstall.sh "$(NATIVE)" "$(PREFIX)" "$(DESTDIR)"

# The Debian package: build/native/package/gridlark_<version>_<arch>.deb
package: build
	@cmake --build $(NATIVE) --target package

# One Classic game played by the auto-player, printed in the terminal.
demo: build
	@$(NATIVE)/tools/gridlark-sim demo

bench: build
	@$(NATIVE)/tests/bench/rules_bench
	@$(NATIVE)/tests/bench/json_readers_bench
	@$(NATIVE)/tools/gridlark-sim bench --games 2000

clean:
	rm -rf build
