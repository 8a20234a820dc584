# Thin wrapper over the CMake presets.
#   make run    build the deliverable (32-bit, static) and run it
#   make test   build and test the i386 and native presets, both, whatever the
#               first gives, then name what failed and what was skipped
#   make check  all of that, plus the clang and sanitizer presets and the lint
#   make fuzz   run the fuzz target of the fleet's line reader (FUZZ_SECONDS, 60)
#   make bench-fleet  time speedgauge-fleet summarize over 100000 lines, and compare over two such files
#   make bench-fleet-run  the fleet's own overhead on test clusters of 3 and 16 nodes
#   make bench-ssh-run  the fleet over SSH against a plain parallel ssh loop, on 64 test hosts
#   make bench-compare-rule  how well compare tells a node's change from noise, on seeded
#               synthetic fleets (BENCH_COMPARE_RULE_TRIALS, 40, a row)
#   make mac    cross-build the macOS program, build/mac/speedgauge_mac (scripts/build-mac)
#   make package  build the i386 preset and the macOS program, and write the release to
#               build/package/ (PUBLISH=1: one to publish, refused while packaging/project
#               holds placeholders)
#   make check-reproducible  package this commit twice and compare the bytes
#   make docs   make the examples in README.md, docs/ and man/ again from the programs
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
FUZZ_SECONDS ?= 60

.PHONY: run test check deps test-i386 test-native test-clang test-sanitize fuzz bench-fleet \
	bench-fleet-run bench-ssh-run bench-compare-rule lint format clean mac package check-reproducible docs

# Running the deliverable needs only the build tools; the tests need Slurm,
# munge and gnuplot for the fleet's tests too.
run:
	@sh scripts/ensure-deps
	cmake --preset i386
	cmake --build --preset i386 --parallel $(JOBS) --target speedgauge
	./build/i386/speedgauge

# scripts/test-presets runs each preset it is given (with CTEST_ARGS, such
# as -j 4, for ctest) whatever the ones before it gave, then names each
# failed and each skipped test with its reason, from the JUnit files the
# presets write; it fails when one of them failed.
CTEST_ARGS ?=
presets = JOBS=$(JOBS) CTEST_ARGS='$(CTEST_ARGS)' sh scripts/test-presets

test: deps
	@$(presets) i386 native

check: deps
	@sh scripts/ensure-deps clang fleet
	@status=0; $(presets) i386 native clang sanitize || status=$$?; \
		$(MAKE) lint || status=1; exit $$status

deps:
	@sh scripts/ensure-deps fleet package macchecks macarm

test-i386 test-native test-sanitize: deps
	@$(presets) $(@:test-%=%)

test-clang:
	@sh scripts/ensure-deps clang fleet
	@$(presets) clang

# libFuzzer keeps what it finds in build/clang/fuzz-corpus, and a failing
# input as build/clang/fuzz-crash-*; it fails on a finding.
fuzz:
	@sh scripts/ensure-deps clang
	cmake --preset clang
	cmake --build --preset clang --parallel $(JOBS) --target fleet_fuzz_reading
	mkdir -p build/clang/fuzz-corpus
	./build/clang/fleet_fuzz_reading -max_total_time=$(FUZZ_SECONDS) -timeout=10 \
		-rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix=build/clang/fuzz- \
		build/clang/fuzz-corpus tests/fleet/lines/fuzz-corpus

bench-fleet: deps
	cmake --preset native
	cmake --build --preset native --parallel $(JOBS) --target speedgauge-fleet
	sh scripts/bench-fleet build/native/speedgauge-fleet 100000

bench-fleet-run: deps
	cmake --preset native
	cmake --build --preset native --parallel $(JOBS) --target speedgauge-fleet speedgauge-report
	sh scripts/bench-fleet-run build/native/speedgauge-fleet 3 16

bench-ssh-run: deps
	cmake --preset native
	cmake --build --preset native --parallel $(JOBS) --target speedgauge-fleet speedgauge-report
	sh scripts/bench-ssh-run $(CURDIR)/build/native/speedgauge-fleet \
		$(CURDIR)/build/native/speedgauge-report 64

# Seeded synthetic fleets, the real compare; RULES names other builds of the
# fleet to run beside it, as NAME=PROGRAM (today's rule, a branch's).
BENCH_COMPARE_RULE_TRIALS ?= 40
RULES ?=
bench-compare-rule:
	cmake --preset native
	cmake --build --preset native --parallel $(JOBS) --target speedgauge-fleet
	python3 scripts/bench-compare-rule --trials $(BENCH_COMPARE_RULE_TRIALS) $(RULES) \
		this=build/native/speedgauge-fleet

# speedgauge_mac, universal (x86_64 and arm64), cross-built from the same
# sources by clang and lld; no CMake preset, since CMake's macOS set-up wants
# an SDK.
mac:
	@sh scripts/ensure-deps mac
	sh scripts/build-mac build/mac

# The .deb and the tarball of the three programs of the i386 preset, the
# tarball of speedgauge_mac, and SHA256SUMS, the same bytes for the same
# commit (scripts/package says how).
package: mac
	@sh scripts/ensure-deps
	cmake --preset i386
	cmake --build --preset i386 --parallel $(JOBS) --target speedgauge speedgauge-report \
		speedgauge-fleet
	sh scripts/package build/i386 build/package build/mac

check-reproducible:
	sh scripts/check-reproducible

# The examples are made by the deliverable's programs; the picture needs gnuplot.
docs:
	@sh scripts/ensure-deps fleet
	cmake --preset i386
	cmake --build --preset i386 --parallel $(JOBS) --target speedgauge speedgauge-report \
		speedgauge-fleet
	python3 scripts/docs-examples write build/i386

# clang-tidy reads the compile commands of the lint preset, the native
# build's file by file; the analyzer's checks run on the sources alone
# (tests/.clang-tidy).
lint:
	@sh scripts/ensure-deps lint
	cmake --preset lint >/dev/null
	git ls-files '*.cpp' '*.hpp' | xargs clang-format --dry-run --Werror
	git ls-files 'src/*.cpp' 'tests/*.cpp' | xargs -P $(JOBS) -n 2 clang-tidy -p build/lint --quiet --warnings-as-errors='*'

format:
	git ls-files '*.cpp' '*.hpp' | xargs clang-format -i

clean:
	rm -rf build
