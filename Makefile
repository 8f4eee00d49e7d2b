# Quick start: `make demo` renders the built-in demo, `make test` runs every
# test of both builds. Both install what they need first (as root). `make
# check` is the edit-build-test loop: format, layering and the native tests.

PRESETS := native native-asan win32

.PHONY: demo build-demo install test check setup check-format check-tables build $(addprefix test-,$(PRESETS)) $(addprefix build-,$(PRESETS)) clean

setup:
	@scripts/setup.sh

$(addprefix build-,$(PRESETS)): build-%: setup
	cmake --preset $* >/dev/null
	cmake --build --preset $*

$(addprefix test-,$(PRESETS)): test-%: build-%
	ctest --preset $*

test: check-format check-tables test-native test-native-asan test-win32 test-same-bits test-fuzz

# About a minute after an edit: the tree's layout and layering, and every
# test of the native build. `make test` stays the whole gate.
check: check-format test-native

# One scripted session through the native library and through the DLL under
# Wine: their digests of every output, send, text and saved state must agree.
.PHONY: test-same-bits
test-same-bits: build-native build-win32
	scripts/check-same-bits

# The tree's layout, as .clang-format gives it, and the include arrows between
# folders, as the README writes them down.
check-format: setup
	scripts/check-format
	scripts/check-layers

# The generated tables of elementary/ as their generator writes them now
# (about 20 s of mpmath).
check-tables: setup
	scripts/check-tables

# The demo needs only the renderer and the machine library: its own packages,
# configuration and build folder, no tests, no benchmarks.
build-demo:
	@scripts/setup.sh demo
	cmake --preset demo >/dev/null
	cmake --build --preset demo

demo: build-demo
	@mkdir -p out
	build/demo/tools/sondrel-render --demo out/demo.wav --plot out/demo.png

# The renderer, its machine library and its manual page under PREFIX, and the
# LV2 bundle under PREFIX/lib/lv2, or in LV2_DIR when that is a folder of its
# own (LV2_DIR=$$HOME/.lv2).
PREFIX ?= /usr/local
LV2_DIR ?= lib/lv2
install:
	@scripts/setup.sh install
	cmake --preset demo -DSONDREL_LV2_DIR="$(LV2_DIR)" >/dev/null
	cmake --build --preset demo
	cmake --build build/demo --target sondrel_lv2
	cmake --install build/demo --prefix $(PREFIX)

clean:
	rm -rf build out dist

# The Debian package, built with debhelper and read by lintian, and the
# Windows archive of the DLL, its readme and the licence, into dist/, each
# in the project's version (scripts/make-dist).
.PHONY: dist dist-debian
dist:
	@scripts/setup.sh dist
	scripts/make-dist

# The package of dist/ installed with apt into a bare minimal Debian root
# (debootstrap), where the renderer renders the demo and lv2info finds the
# plug-in; as root, with the network, on its own.
dist-debian: dist
	scripts/dist-debian

# The Quick start's install line and make demo in a bare minimal Debian root
# (debootstrap), as the README promises; as root, with the network, on its own.
.PHONY: quickstart-debian
quickstart-debian:
	scripts/quickstart-debian

# Fuzzing: the libFuzzer targets of fuzz/ in their own preset (clang with the
# fuzzer's coverage, ASan and UBSan), a bounded run of each, 25 s apiece.
.PHONY: build-fuzz test-fuzz torture-long fuzz-long
build-fuzz: setup
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz

test-fuzz: build-fuzz
	ctest --preset fuzz

# The long runs: the random host with 10^6 host calls on the native build
# (SEED=n to choose the seed), and each fuzzer for FUZZ_SECONDS.
SEED ?= $(shell date +%s)
FUZZ_SECONDS ?= 3600
torture-long: build-native
	build/native/tests/torture/torture_tests --seed=$(SEED) --calls=1000000 --gtest_filter='RandomAutomation.*'

fuzz-long: build-fuzz
	for f in load_state host_calls control_port; do \
	  build/fuzz/fuzz/$${f}_fuzzer -max_total_time=$(FUZZ_SECONDS) -max_len=4096 -print_final_stats=1 \
	    build/fuzz/fuzz/corpus-$$f fuzz/corpus/$$f || exit 1; \
	done
