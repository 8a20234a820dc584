# Thin wrapper over the CMake presets.
#   make run    build the deliverable (32-bit, static) and run it
#   make test   build and test the i386 and native presets
#   make check  all of that, plus the clang and sanitizer presets and the lint
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test check deps test-i386 test-native test-clang test-sanitize lint format clean

run: deps
	cmake --preset i386
	cmake --build --preset i386 --parallel $(JOBS) --target speedgauge
	./build/i386/speedgauge

test: test-i386 test-native

check: test test-clang test-sanitize lint

deps:
	@sh scripts/ensure-deps

test-i386 test-native: deps
	cmake --preset $(@:test-%=%)
	cmake --build --preset $(@:test-%=%) --parallel $(JOBS)
	ctest --preset $(@:test-%=%)

test-clang:
	@sh scripts/ensure-deps clang
	cmake --preset clang
	cmake --build --preset clang --parallel $(JOBS)
	ctest --preset clang

test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize --parallel $(JOBS)
	ctest --preset sanitize

lint:
	@sh scripts/ensure-deps lint
	cmake --preset native >/dev/null
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
	git ls-files 'src/*.cpp' 'tests/*.cpp' | xargs -P $(JOBS) -n 4 clang-tidy -p build/native --quiet --warnings-as-errors='*'

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
