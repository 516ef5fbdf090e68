# Front door: thin targets over the CMake presets.
.PHONY: all build run test deps release asan bench fuzz format clean

ARGS ?=

all: build

deps:
	scripts/install-deps

release:
	cmake --preset release >/dev/null
	cmake --build --preset release

asan:
	cmake --preset asan >/dev/null
	cmake --build --preset asan

build: release

# The single-file executables dist/kavrel-x86_64 and dist/kavrel-aarch64.
.PHONY: bundle
bundle: deps
	cmake --preset release >/dev/null
	cmake --build --preset release --target bundle
	cmake --preset aarch64-release >/dev/null
	cmake --build --preset aarch64-release --target bundle

run: release
	./build/release/kavrel/kavrel $(ARGS)

test: deps
	$(MAKE) release asan
	ctest --preset release
	ctest --preset asan

bench: release
	scripts/run-benchmarks

format:
	git ls-files '*.cc' '*.h' | xargs clang-format -i

clean:
	rm -rf build dist
