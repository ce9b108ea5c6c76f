# The front door. CMake and Ninja do the building.

JOBS ?= $(shell nproc)

# Our own C++20 sources. The run-time library, the examples and the test cases are input for qzc32.
SOURCES = $(shell find $(wildcard compiler debugger ide platform support tests tools uninstall) \( -name '*.cpp' -o -name '*.h' \) \
                      -not -path 'support/runtime/*' -not -path 'tests/cases/*' -not -path '*/inputs/*')

.PHONY: all packages demo test test-sanitized test-unintercepted bench format check-format lint clean

all: build/build.ninja
	@cmake --build build -j $(JOBS) --target compiler/all tools/all support/all support/dkorbev41/all debugger/all \
	    uninstall/all ide/all debugging_bench evaluator_bench \
	    kernel_bench breakpoint_bench remote_bench

packages:
	@scripts/install-packages

build/build.ninja: | packages
	@cmake -S . -B build -G Ninja --log-level=WARNING

build-sanitized/build.ninja: | packages
	@cmake -S . -B build-sanitized -G Ninja --log-level=WARNING -DQZ_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug

build-unintercepted/build.ninja: | packages
	@cmake -S . -B build-unintercepted -G Ninja --log-level=WARNING -DQZ_UNICORN_INTERCEPT=OFF

demo: all
	@mkdir -p build/demo
	cd build/demo && ../bin/qzc32 -v -eshapes ../../examples/shapes.cpp && ../bin/qzrun shapes.exe
	cd build/demo && ../bin/dbkclient shapes.exe shapes.cpp:55 count items '*(Circle*)item'

test: build/build.ninja
	@cmake --build build -j $(JOBS)
	@scripts/run-tests build $(JOBS)

test-sanitized: build-sanitized/build.ninja
	@cmake --build build-sanitized -j $(JOBS)
	@scripts/run-tests build-sanitized $(JOBS)

# The process model with nothing of the emulator's internals taken over, and what runs programs on it.
UNINTERCEPTED_TESTS = ^(support|debugging|evaluator|debuginfo|kernel|remote)_tests$$|^cases$$

test-unintercepted: build-unintercepted/build.ninja
	@cmake --build build-unintercepted -j $(JOBS)
	@scripts/run-tests build-unintercepted $(JOBS) -L '$(UNINTERCEPTED_TESTS)'

bench: all
	@scripts/bench.py build/bin
	@for script in scripts/bench_*.py; do if [ -e "$$script" ]; then "$$script" build/bin || exit 1; fi; done

format: packages
	@clang-format -i $(SOURCES)

check-format: packages
	@clang-format --dry-run --Werror $(SOURCES)

# Modules of the debugger that include each other come first; then clang-tidy, which counts the warnings of every
# file, those of headers outside the tree too; only findings are shown. The emulator library's probe is built by the
# configure step alone, so the build's list of compile commands has none for it.
lint: SHELL = /bin/bash
lint: .SHELLFLAGS = -o pipefail -c
lint: build/build.ninja
	@scripts/mutual_includes.py debugger; rings=$$?; \
	printf '%s\n' $(filter-out tests/% support/win32/engine_check/%,$(filter %.cpp,$(SOURCES))) | xargs -P $(JOBS) -n 4 clang-tidy --quiet -p build 2>&1 \
	    | { grep -v '^[0-9]* warnings\? generated\.$$' || true; }; tidy=$$?; exit $$(( rings || tidy ))

clean:
	rm -rf build build-sanitized build-unintercepted
