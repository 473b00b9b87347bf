# Set-up and everyday commands. Each installs what is missing from Debian's packages, then
# configures and builds incrementally with CMake and Ninja.
BUILD ?= build
JOBS ?= $(shell nproc)

# What building the programs needs, written once: debian/control's Build-Depends, read here
# without versions and without what only a build profile takes (debhelper-compat is debhelper's,
# below).
BUILD_DEPENDS_READ = sed -n '/^Build-Depends:/,/^[^ ]/p' debian/control | \
    sed -e '1s/^Build-Depends://' -e '/^[^ ]/d' | tr ',' '\n' | \
    sed -e '/</d' -e 's/[([].*//' -e 's/[[:space:]]//g' -e '/^$$/d' -e '/^debhelper-compat$$/d'
BUILD_DEPENDS := $(shell $(BUILD_DEPENDS_READ))
# What building with the tests needs, and what the tests drive the program with.
BUILD_PACKAGES = $(BUILD_DEPENDS) g++ libgtest-dev libbenchmark-dev
TEST_PACKAGES = python3 python3-xlib xvfb xdotool openbox tmux procps socat clang libclang-rt-14-dev \
                desktop-file-utils appstream man-db \
                chromium python3-websocket weston libdecor-0-plugin-1-cairo \
                xscreensaver util-linux kitty xterm fonts-dejavu-core \
                mutter cage xwayland dbus dosfstools fusefat
# What the benchmarks compare with and time by: the GIF's yardstick, the start-up's timer.
BENCH_PACKAGES = gifsicle hyperfine
# What building the Debian package needs (its Build-Depends, and what Debian takes as given),
# and checking it.
DEB_PACKAGES = $(BUILD_DEPENDS) build-essential debhelper dpkg-dev
DEB_CHECK_PACKAGES = lintian
# The page: emscripten (with node, which it runs on and the tests run its trace under), and
# what unpacks Debian's source of giflib, of the version libgif-dev has, for its GIF writer.
WEB_PACKAGES = emscripten nodejs cmake ninja-build libgif-dev dpkg-dev debian-archive-keyring
WEB_BUILD ?= build-web
# Windows: MinGW-w64 for the cross build, with its zlib, and what unpacks Debian's source of
# libpng (of the version libpng-dev has) for the PNG writer; NSIS for the setup program; Wine
# (with the X libraries and fonts its X11 driver loads at run time) for the tests.
WINDOWS_PACKAGES = g++-mingw-w64-x86-64-posix libz-mingw-w64-dev libpng-dev dpkg-dev \
                   debian-archive-keyring nsis cmake ninja-build wine wine64 libxrender1 \
                   libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 fonts-wine
WINDOWS_BUILD ?= build-windows
# DOS: clang and GNU ld for RINGFLOW.COM, nasm for its start-up, zip for the download, DOSBox
# for the tests.
DOS_PACKAGES = clang nasm binutils make zip dosbox
DOS_BUILD ?= build-dos

# The animation at the top of the README: seed 1987, blue dimmed at frame 25, blue sped up at
# frame 55, red dimmed at frame 80.
README_GIF_KEYS = 25:$(shell printf 'h%.0s' $$(seq 40));55:$(shell printf 'e%.0s' $$(seq 80));80:$(shell printf 'f%.0s' $$(seq 30))

.PHONY: dos all run web windows windows-zip bench-web install uninstall release-build check deb package-check test sanitize sanitize-build fuzz lint ci bench deps test-deps readme-gif format format-check clean

all: $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

deps:
	@./.ci/install $(BUILD_PACKAGES)

test-deps:
	@./.ci/install $(BUILD_PACKAGES) $(TEST_PACKAGES)

# Warnings are errors in the builds the tests use; a user's or packager's build only warns.
# The tests find the page's, Windows' and DOS's builds where the folders above say, given
# again at each run of the tests, so that WEB_BUILD=... and the like reach them.
BUILD_DIRS = -DRINGFLOW_WEB_DIR=$(abspath $(WEB_BUILD)) -DRINGFLOW_WINDOWS_DIR=$(abspath $(WINDOWS_BUILD)) \
    -DRINGFLOW_DOS_DIR=$(abspath $(DOS_BUILD))
$(BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(BUILD) -G Ninja -DRINGFLOW_WERROR=ON $(BUILD_DIRS)

# The page, build-web/ringflow.html. Debian's emscripten finds its JavaScript modules only
# through NODE_PATH.
web:
	@./.ci/install $(WEB_PACKAGES)
	@[ -f $(WEB_BUILD)/build.ninja ] || NODE_PATH=/usr/share/nodejs emcmake cmake -S web -B $(WEB_BUILD) -G Ninja -DRINGFLOW_WERROR=ON
	NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(JOBS)

# ringflow.exe, ringflow.scr and the setup program ringflow-VERSION-setup.exe in
# build-windows/, cross-built with MinGW-w64; the icon comes from the native build.
# windows-zip packs the programs as the download for those who want no installer.
windows: deps $(BUILD)/build.ninja
	@./.ci/install $(WINDOWS_PACKAGES)
	cmake --build $(BUILD) -j $(JOBS) --target icons
	@[ -f $(WINDOWS_BUILD)/build.ninja ] || cmake -S windows -B $(WINDOWS_BUILD) -G Ninja \
	    --toolchain $(CURDIR)/windows/toolchain.cmake -DRINGFLOW_WERROR=ON \
	    -DRINGFLOW_ICO=$(abspath $(BUILD))/icons/ringflow.ico
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)

windows-zip: windows
	cmake --build $(WINDOWS_BUILD) --target zip

# build-dos/RINGFLOW.COM, the program for DOS, and its zip (dos/Makefile).
dos:
	@./.ci/install $(DOS_PACKAGES)
	$(MAKE) -f dos/Makefile DOS_BUILD=$(DOS_BUILD)

# Builds the programs (ringflow, ringflow-record and its video writer), then starts ringflow.
run: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow ringflow-record
	$(BUILD)/ringflow

# Installs the programs and their desktop files under PREFIX (and DESTDIR, for staging),
# from a release build of their own, without the tests.
PREFIX ?= /usr/local
RELEASE_BUILD ?= build-release
install: release-build
	DESTDIR=$(DESTDIR) cmake --install $(RELEASE_BUILD)

# Removes what `make install` with the same PREFIX and DESTDIR wrote, and nothing else.
uninstall: release-build
	DESTDIR=$(DESTDIR) ./cmake/uninstall.sh $(RELEASE_BUILD)

release-build: deps
	cmake -S . -B $(RELEASE_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
	    -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(RELEASE_BUILD) -j $(JOBS)

# The Debian package, built from a copy of the tree in DEB_BUILD so nothing lands outside
# it: DEB_BUILD/ringflow_VERSION_ARCH.deb.
DEB_BUILD ?= build-deb
# ARCH=arm64 or armhf (any architecture whose libraries multiarch installs): cross-built
# with Debian's cross compiler, its libraries beside the machine's own.
DEB_ARCH = $(or $(filter-out $(shell dpkg --print-architecture),$(ARCH)),$(shell dpkg --print-architecture))
DEB_FILE = $(DEB_BUILD)/ringflow_$(shell dpkg-parsechangelog -S Version 2>/dev/null)_$(DEB_ARCH).deb
DEB_LIBRARIES = $(filter lib%-dev zlib1g-dev,$(DEB_PACKAGES))
ifneq ($(DEB_ARCH),$(shell dpkg --print-architecture))
DEB_CROSS = -a$(DEB_ARCH) -Pcross
DEB_EMULATOR = qemu-$(patsubst i%86,i386,$(patsubst powerpc64le,ppc64le,$(shell dpkg-architecture -a$(DEB_ARCH) -qDEB_HOST_GNU_CPU 2>/dev/null)))
endif
deb:
ifdef DEB_CROSS
	@case " $(CROSS_MULTIARCH_ARCHES) " in *" $(DEB_ARCH) "*) ;; *) echo "make deb ARCH= takes one of: $(CROSS_MULTIARCH_ARCHES)" >&2; exit 2;; esac
	@dpkg --print-foreign-architectures | grep -qx $(DEB_ARCH) || dpkg --add-architecture $(DEB_ARCH)
	@./.ci/install $(filter-out $(DEB_LIBRARIES) g++ pkg-config,$(DEB_PACKAGES)) \
	    crossbuild-essential-$(DEB_ARCH) qemu-user pkgconf:$(DEB_ARCH) $(addsuffix :$(DEB_ARCH),$(DEB_LIBRARIES))
else
	@./.ci/install $(DEB_PACKAGES)
endif
	rm -rf $(DEB_BUILD)
	mkdir -p $(DEB_BUILD)/ringflow
	tar -cf - --exclude=./.git --exclude=./build --exclude='./build-*' --exclude=./fuzz/found . | \
	    tar -xf - -C $(DEB_BUILD)/ringflow
	cd $(DEB_BUILD)/ringflow && dpkg-buildpackage -b -us -uc -j$(JOBS) $(DEB_CROSS)
	@echo "Built $(DEB_FILE); install it as root with: apt install ./$(DEB_FILE)"

# The package as Debian's checker sees it (no errors allowed, warnings shown), and its files
# as the desktop's validators see them.
package-check: deb
	@./.ci/install $(DEB_CHECK_PACKAGES) python3 desktop-file-utils appstream man-db
	lintian --fail-on error --info $(DEB_FILE)
	python3 tests/installed_tree.py --deb $(DEB_FILE) $(DEB_EMULATOR)

test: test-deps web windows dos $(BUILD)/build.ninja
	cmake -S . -B $(BUILD) $(BUILD_DIRS) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# The native programs and their tests alone: no page, Windows or DOS build, nor their tests.
check: test-deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS) -LE other-builds

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer (clang), with the
# fuzzers' corpora replayed.
SAN_BUILD ?= build-sanitize
$(SAN_BUILD)/build.ninja: CMakeLists.txt
	cmake -S . -B $(SAN_BUILD) -G Ninja -DCMAKE_CXX_COMPILER=clang++ -DRINGFLOW_SANITIZE=ON -DRINGFLOW_WERROR=ON \
	    $(BUILD_DIRS)

sanitize-build: test-deps web $(SAN_BUILD)/build.ninja
	cmake -S . -B $(SAN_BUILD) $(BUILD_DIRS) >/dev/null
	cmake --build $(SAN_BUILD) -j $(JOBS)

sanitize: sanitize-build
	cd $(SAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# Each fuzzer the sanitizers' build made (CMakeLists.txt lists them) for FUZZ_SECONDS from the
# committed corpus; what it finds goes to fuzz/found/.
FUZZ_SECONDS ?= 30
fuzz: sanitize-build
	@mkdir -p fuzz/found
	@for f in $(SAN_BUILD)/fuzz_*; do t=$${f##*/fuzz_}; \
	    [ -x "$$f" ] || { echo "no fuzzers in $(SAN_BUILD): clang builds them"; exit 1; }; \
	    echo "fuzzing $$t for $(FUZZ_SECONDS) s"; \
	    work=$$(mktemp -d); cp fuzz/corpus/$$t/* $$work/; \
	    ./$(SAN_BUILD)/fuzz_$$t -max_total_time=$(FUZZ_SECONDS) -print_final_stats=0 \
	        -artifact_prefix=fuzz/found/$$t- $$work 2>&1 | grep -E "DONE|ERROR|SUMMARY" ; \
	    rm -rf $$work; \
	    if ls fuzz/found/$$t-* >/dev/null 2>&1; then echo "fuzz_$$t found a failing input:"; ls fuzz/found/$$t-*; exit 1; fi; \
	done

# Static checks: formatting, clang-tidy, cppcheck.
LINT_SOURCES = $$(git ls-files 'demo/*.cpp' 'platform/*.cpp' 'media/*.cpp' 'tools/*.cpp' 'app/*.cpp' 'bench/*.cpp' 'fuzz/*.cpp')
lint: deps $(BUILD)/build.ninja format-check
	@./.ci/install clang-tidy cppcheck
	run-clang-tidy -p $(BUILD) -quiet $(LINT_SOURCES) 2>&1 | grep -E "warning:|error:" && exit 1 || true
	cppcheck --enable=warning,performance,portability --error-exitcode=1 --std=c++20 -q -I . demo platform media tools app bench fuzz

# What CI runs: the steps of .ci/run, written there alone.
ci:
	./.ci/run

bench: deps $(BUILD)/build.ninja
	@./.ci/install $(BENCH_PACKAGES)
	cmake --build $(BUILD) -j $(JOBS) --target ringflow_bench ringflow_pace ringflow ringflow-record ringflow_fill ringflow_run_size
	./$(BUILD)/ringflow_bench
	./$(BUILD)/ringflow_pace 10
	./bench/measure.sh $(BUILD)
	/usr/bin/python3 bench/terminal_measure.py $(BUILD)
	@./.ci/install ffmpeg
	./bench/video.sh $(BUILD)

# The page's CPU in headless Chromium beside the window's, and its size.
bench-web: deps web $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow
	./bench/web_measure.sh $(BUILD) $(WEB_BUILD)

readme-gif: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS) --target ringflow-record
	$(BUILD)/ringflow-record --seed 1987 --frames 110 --scale 2 --keys '$(README_GIF_KEYS)' docs/ringflow.gif

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

format-check:
	@./.ci/install clang-format
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.h')

# Cross builds for Debian's release architectures, with Debian's cross compilers, into
# build-ARCH/, and their tests under qemu-user. Where Debian 12 keeps an architecture's
# libraries at the machine's own versions, they are installed beside its own (multiarch); for
# the others, outside its long-term support, they are unpacked into build-ARCH/sysroot
# (cmake/cross-sysroot.sh says why). amd64 is the native build, in build-amd64/.
ARCH ?= $(shell dpkg --print-architecture)
CROSS_ARCHES = amd64 arm64 armel armhf i386 mips64el mipsel ppc64el s390x
CROSS_MULTIARCH_ARCHES = arm64 armhf i386 ppc64el
CROSS_BUILD = build-$(ARCH)
# The other architecture's libraries: those of the Build-Depends and the tests'.
CROSS_DEV_PACKAGES = pkgconf libgtest-dev libbenchmark-dev $(filter lib%-dev zlib1g-dev,$(BUILD_DEPENDS))
CROSS_TYPE = $(shell dpkg-architecture -a$(ARCH) -qDEB_HOST_GNU_TYPE 2>/dev/null)
CROSS_CONFIGURE = cmake -S . -B $(CROSS_BUILD) -G Ninja -DRINGFLOW_WERROR=ON \
    -DRINGFLOW_NATIVE_DIR=$(abspath $(BUILD))
ifneq ($(ARCH),$(shell dpkg --print-architecture))
CROSS_CONFIGURE += --toolchain $(CURDIR)/cmake/cross.cmake -DRINGFLOW_CROSS_TYPE=$(CROSS_TYPE) \
    -DRINGFLOW_CROSS_MULTIARCH=$(shell dpkg-architecture -a$(ARCH) -qDEB_HOST_MULTIARCH 2>/dev/null) \
    -DRINGFLOW_CROSS_CPU=$(shell dpkg-architecture -a$(ARCH) -qDEB_HOST_GNU_CPU 2>/dev/null)
ifeq ($(filter $(ARCH),$(CROSS_MULTIARCH_ARCHES)),)
CROSS_CONFIGURE += -DRINGFLOW_CROSS_SYSROOT=$(abspath $(CROSS_BUILD))/sysroot
endif
endif
# What the cross tests run: every unit test (the recorder's frames, PNGs, GIFs, videos and
# saved runs among them) and the colours, files and replays against the native build's; on
# the big-endian one, the X11 window's colours on a little-endian server too (a Wayland
# client speaks its processor's byte order, so a big-endian one cannot reach a little-endian
# compositor: Wayland's window is checked in the native build).
CROSS_TESTS = ^[A-Z][A-Za-z0-9_]*\.|^cross_
CROSS_DISPLAY_ARCH = s390x
# Under qemu-user 7.2, x264's POWER vector code makes every H.264 frame after the first wrong
# (with x264's assembly turned off the video is amd64's, bit for bit): not the program's to
# mend, and not seen on a real POWER machine here, so ppc64el's video checks are left out.
CROSS_SKIP_ppc64el = Video.EachFormatHoldsEveryFrameAtThePcsRate|cross_same_output.video

.PHONY: cross cross-test cross-test-all
cross:
	@case " $(CROSS_ARCHES) " in *" $(ARCH) "*) ;; *) echo "ARCH is one of: $(CROSS_ARCHES)" >&2; exit 2;; esac
	@./.ci/install cmake ninja-build g++ pkg-config dpkg-dev
ifneq ($(ARCH),$(shell dpkg --print-architecture))
	@dpkg --print-foreign-architectures | grep -qx $(ARCH) || dpkg --add-architecture $(ARCH) || \
	    { echo "Run as root, or first: sudo dpkg --add-architecture $(ARCH)" >&2; exit 1; }
	@./.ci/install qemu-user crossbuild-essential-$(ARCH)
ifneq ($(filter $(ARCH),$(CROSS_MULTIARCH_ARCHES)),)
	@./.ci/install $(addsuffix :$(ARCH),$(CROSS_DEV_PACKAGES))
else
	./cmake/cross-sysroot.sh $(ARCH) $(abspath $(CROSS_BUILD))/sysroot $(CROSS_DEV_PACKAGES)
endif
else
	@./.ci/install $(BUILD_PACKAGES)
endif
	@[ -f $(CROSS_BUILD)/build.ninja ] || $(CROSS_CONFIGURE)
	cmake --build $(CROSS_BUILD) -j $(JOBS)

# The native build's tracer and recorder are what the others are held against.
cross-test: cross
	@./.ci/install python3 python3-xlib xvfb xdotool ffmpeg
	@[ "$(ARCH)" = "$(shell dpkg --print-architecture)" ] || [ -f $(BUILD)/build.ninja ] || $(MAKE) $(BUILD)/build.ninja
	@[ "$(ARCH)" = "$(shell dpkg --print-architecture)" ] || cmake --build $(BUILD) -j $(JOBS) --target ringflow-trace ringflow-record
	cd $(CROSS_BUILD) && ctest --output-on-failure -j $(JOBS) -R '$(CROSS_TESTS)$(if $(filter $(ARCH),$(CROSS_DISPLAY_ARCH)),|^window_end_to_end$$|^x11_edges\.(fullscreen|depths)$$)' \
	    $(if $(CROSS_SKIP_$(ARCH)),-E '$(CROSS_SKIP_$(ARCH))')

# Every architecture in turn, each one's time and result in build-cross/times.log, its output
# in build-cross/ARCH.log.
cross-test-all:
	@mkdir -p build-cross; : >build-cross/times.log
	@for a in $(CROSS_ARCHES); do \
	    start=$$(date +%s); \
	    if $(MAKE) cross-test ARCH=$$a >build-cross/$$a.log 2>&1; then r=passed; else r=FAILED; fi; \
	    echo "$$a: $$r in $$(( $$(date +%s) - start )) s ($$(grep -E 'tests passed' build-cross/$$a.log | tail -1))" | tee -a build-cross/times.log; \
	done
	@! grep -q FAILED build-cross/times.log

clean:
	rm -rf $(BUILD) $(RELEASE_BUILD) $(DEB_BUILD) $(WEB_BUILD) $(WINDOWS_BUILD) $(DOS_BUILD)
	rm -rf $(addprefix build-,$(CROSS_ARCHES)) build-cross
