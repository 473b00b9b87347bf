# Set-up and everyday commands. Each installs what is missing from Debian's packages, then
# configures and builds incrementally with CMake and Ninja.
BUILD ?= build
JOBS ?= $(shell nproc)

# What building needs, and what the tests drive the program with.
BUILD_PACKAGES = cmake ninja-build g++ pkg-config libgtest-dev libbenchmark-dev \
                 libpng-dev libgif-dev libsdl2-dev libx11-dev
TEST_PACKAGES = python3 python3-xlib xvfb xdotool tmux

# The animation at the top of the README: seed 1987, blue dimmed at frame 25, blue sped up at
# frame 55, red dimmed at frame 80.
README_GIF_KEYS = 25:$(shell printf 'h%.0s' $$(seq 40));55:$(shell printf 'e%.0s' $$(seq 80));80:$(shell printf 'f%.0s' $$(seq 30))

.PHONY: all run test bench deps test-deps readme-gif format format-check clean

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@./.ci/install $(BUILD_PACKAGES)

test-deps:
	@./.ci/install $(BUILD_PACKAGES) $(TEST_PACKAGES)

$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja

run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow
	./$(BUILD)/ringflow

test: test-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow_bench ringflow_pace ringflow ringflow-record
	./$(BUILD)/ringflow_bench
	./$(BUILD)/ringflow_pace 10
	./bench/measure.sh $(BUILD)

readme-gif: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow-record
	./$(BUILD)/ringflow-record --seed 1987 --frames 110 --scale 2 --keys '$(README_GIF_KEYS)' docs/ringflow.gif

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD)
