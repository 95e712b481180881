# Shortcuts over the CMake presets. `make run` and `make test` also install
# the Debian packages they need on a fresh machine.
.PHONY: deps build run test test-asan test-tsan clean

deps:
	tools/install-deps

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	build/serterm loop://

test: deps
	cmake --workflow --preset default

test-asan: deps
	cmake --workflow --preset asan

test-tsan: deps
	cmake --workflow --preset tsan

clean:
	rm -rf build build-asan build-tsan build-fuzz
