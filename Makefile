# Set-up and everyday commands. Each installs what is missing from Debian's packages, then
# configures and builds incrementally with CMake and Ninja.
BUILD ?= build
JOBS ?= $(shell nproc)

# What building needs, and what the tests drive the program with.
BUILD_PACKAGES = cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev \
                 libpng-dev libgif-dev libsdl2-dev libx11-dev libxext-dev
TEST_PACKAGES = python3 python3-xlib xvfb xdotool openbox tmux procps clang libclang-rt-14-dev \
                xscreensaver util-linux

# The animation at the top of the README: seed 1987, blue dimmed at frame 25, blue sped up at
# frame 55, red dimmed at frame 80.
README_GIF_KEYS = 25:$(shell printf 'h%.0s' $$(seq 40));55:$(shell printf 'e%.0s' $$(seq 80));80:$(shell printf 'f%.0s' $$(seq 30))

.PHONY: all run test sanitize sanitize-build fuzz lint ci bench deps test-deps readme-gif format format-check clean

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@./.ci/install $(BUILD_PACKAGES)

test-deps:
	@./.ci/install $(BUILD_PACKAGES) $(TEST_PACKAGES)

# Warnings are errors in the builds the tests use; a user's or packager's build only warns.
$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DRINGFLOW_WERROR=ON

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow
	./$(BUILD)/ringflow

test: test-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer (clang), with the
# fuzzers' corpora replayed.
SAN_BUILD ?= build-sanitize
$(SAN_BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DRINGFLOW_SANITIZE=ON -DRINGFLOW_WERROR=ON

sanitize-build: test-deps $(SAN_BUILD)/build.ninja
	cmake --build $(SAN_BUILD) -j $(JOBS)

sanitize: sanitize-build
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each fuzzer for FUZZ_SECONDS from the committed corpus; what it finds goes to fuzz/found/.
FUZZ_SECONDS ?= 30
fuzz: sanitize-build
	@mkdir -p fuzz/found
	@for t in recorder_args term_keys program_keys; do \
	    echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	    work=$$(mktemp -d); cp fuzz/corpus/$$t/* $$work/; \
	    ./$(SAN_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 \
	        -artifact_prefix=fuzz/found/$$t- $$work 2>&1 | grep -E "DONE|ERROR|SUMMARY" ; \
	    rm -rf $$work; \
	    if ls fuzz/found/$$t-* >/dev/null 2>&1; then echo "fuzz_$$t found a failing input:"; ls fuzz/found/$$t-*; exit 1; fi; \
	done

# Static checks: formatting, clang-tidy, cppcheck.
LINT_SOURCES = $$(git ls-files 'demo/*.cpp' 'platform/*.cpp' 'tools/*.cpp' 'app/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp')
lint: deps $(BUILD)/build.ninja format-check
	@./.ci/install clang-tidy cppcheck
	run-clang-tidy -p $(BUILD) -quiet $(LINT_SOURCES) 2>&1 | grep -E "warning:|error:" && exit 1 || true
	cppcheck --enable=warning,performance,portability --error-exitcode=1 --std=c++20 -q -I . demo platform tools app bench fuzz

# What CI runs.
ci: lint sanitize fuzz test

bench: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow_bench ringflow_pace ringflow ringflow-record ringflow_fill
	./$(BUILD)/ringflow_bench
	./$(BUILD)/ringflow_pace 10
	./bench/measure.sh $(BUILD)

readme-gif: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow-record
	./$(BUILD)/ringflow-record --seed 1987 --frames 110 --scale 2 --keys '$(README_GIF_KEYS)' docs/ringflow.gif

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	@./.ci/install clang-format
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
