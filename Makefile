# Front door: thin targets over the CMake presets.
.PHONY: all build run test deps deps-host release asan bench bench-fleet fuzz fuzz-run golden format clean packages

ARGS ?=
FUZZ_SECONDS ?= 60

all: build

deps:
	scripts/install-deps

# The packages alone, without the AArch64 sysroot: what a build for this
# machine needs, offline once scripts/install-deps has run.
deps-host:
	scripts/install-deps --no-sysroot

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

# The distribution packages in dist/, built from source as the distributions
# build them: the Debian and rpm source packages from a clean export of the last
# commit, and from them the .deb and .rpm of both architectures.
packages: deps
	scripts/build-packages

# Builds the single executable for this machine and runs it; then says what
# kavrel's status means, and fails only when kavrel did not run to a result.
run: deps-host
	cmake --preset release >/dev/null
	cmake --build --preset release --target bundle
	scripts/run-kavrel ./dist/kavrel-$$(uname -m) $(ARGS)

# Every test; those that need what this run lacks (root, for namespaces, sshd
# hosts and package installs) skip, and the list at the end says why.
test: deps
	$(MAKE) release asan bundle packages
	ctest --preset release
	ctest --preset asan
	@scripts/list-skipped build/release/ctest.junit.xml build/asan/ctest.junit.xml

bench: release
	scripts/run-benchmarks

# The fleet playbook beside Ansible's floor (a one-task play) over sshd hosts on
# loopback (root): 200 hosts with forks 50, then the summariser alone over
# 10,000 of their documents; 1,000 hosts in 4 slices at once of forks 50 each.
bench-fleet: bundle
	fleet/bench_fleet.py --hosts 200 --forks 50 --summarize-hosts 10000
	fleet/bench_fleet.py --hosts 1000 --forks 50 --slices 4

# libFuzzer targets for the tar reader, the payload decoding and the ELF lookups (clang).
fuzz:
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DKAVREL_FUZZ=ON -DKAVREL_BUILD_TESTS=OFF >/dev/null
	cmake --build build/fuzz --target fuzz_tar zarlo_fuzz_elf zarlo_fuzz_xz

fuzz-run: fuzz
	scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

# Rewrites the end-to-end golden files from the release build; review with git diff.
golden: release
	for c in $$(sed -n '/^set(KAVREL_E2E_CASES/,/CACHE INTERNAL/p' tests/CMakeLists.txt | \
	    sed -e '1s/.*(KAVREL_E2E_CASES//' -e 's/CACHE INTERNAL.*//'); do \
	  tests/e2e/e2e.sh build/release/kavrel/kavrel $$c --update; \
	  s=$$?; [ $$s -eq 0 ] || [ $$s -eq 77 ] || exit 1; done

format:
	git ls-files '*.cc' '*.h' ':!third_party' | xargs clang-format -i

clean:
	rm -rf build dist
