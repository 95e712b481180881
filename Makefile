# Shortcuts over the CMake presets. Each target first installs the Debian
# packages it needs on a fresh machine: `make run` only what building and
# running takes, `make deb` that and the packaging tools, `make test` the
# rest as well.
.PHONY: deps build run test test-asan test-tsan deb clean

deps:
	tools/install-deps

build:
	tools/install-deps run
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

# The Debian package, from debian/: build/deb/serterm_VERSION_ARCH.deb.
deb:
	tools/install-deps run package
	tools/build-deb

clean:
	rm -rf build build-asan build-tsan build-fuzz
