# Quick start: `make demo` renders the built-in demo, `make test` runs every
# test of both builds. Both install what they need first (as root).

PRESETS := native native-asan win32

.PHONY: demo test setup build $(addprefix test-,$(PRESETS)) $(addprefix build-,$(PRESETS)) clean

setup:
	@scripts/setup.sh

$(addprefix build-,$(PRESETS)): build-%: setup
	cmake --preset $* >/dev/null
	cmake --build --preset $*

$(addprefix test-,$(PRESETS)): test-%: build-%
	ctest --preset $*

test: test-native test-native-asan test-win32

demo: build-native
	@mkdir -p out
	build/native/tools/sondrel-render --demo out/demo.wav --plot out/demo.png

clean:
	rm -rf build out
