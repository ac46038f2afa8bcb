# The project's interface: make run, make test, make bench, make fuzz, make install.
BUILD_DIR   ?= build
ASAN_DIR    ?= build-asan
TSAN_DIR    ?= build-tsan
FUZZ_DIR    ?= build-fuzz
JOBS        ?= $(shell nproc)
PREFIX      ?= /usr/local
FUZZ_SECONDS ?= 30

PACKAGES := cmake make g++ pkg-config python3 \
	libsdl1.2-compat-dev libsndfile1-dev libcli11-dev \
	libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev \
	xvfb xauth xdotool x11-apps x11-utils man-db
# qtntool's JSON output.
PACKAGES += nlohmann-json3-dev
# The terminal player and its tests.
PACKAGES += libncurses-dev tmux
# The terminal player's MPRIS interface (sd-bus) and its tests.
PACKAGES += libsystemd-dev playerctl dbus
# The GStreamer plugin and its tests.
PACKAGES += libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-tools \
	gstreamer1.0-plugins-base gstreamer1.0-plugins-base-apps gstreamer1.0-plugins-good python3-gst-1.0 python3-gi \
	gir1.2-gstreamer-1.0 gir1.2-gst-plugins-base-1.0
# The web page: its compiler and the browser that tests it (npm brings the driver).
PACKAGES += emscripten chromium
# The MIDI tests' independent writer.
PACKAGES += python3-mido
# Loudness measurement and normalising.
PACKAGES += libebur128-dev
# The loudness tests measure with numpy, apart from libebur128.
PACKAGES += python3-numpy
# The LV2 instrument, its test host and the checks of its bundle.
PACKAGES += lv2-dev liblilv-dev lilv-utils sordi
# The Python package qtn: pybind11 and Python's headers to build it, pip,
# setuptools and wheel to install it offline, venv for an environment of its
# own, pytest for its tests.
PACKAGES += python3-dev python3-pybind11 python3-pip python3-setuptools python3-wheel python3-venv python3-pytest
# The song overview's PNG files; the desktop checks of what make install puts in place.
PACKAGES += libpng-dev shared-mime-info desktop-file-utils libglib2.0-bin xdg-utils

.PHONY: all deps configure build run songs test asan tsan fuzz-smoke fuzz bench install clean \
	web web-serve web-test web-bench python deb dist package-test

all: build

deps:
	@sh tools/install_deps.sh $(PACKAGES)

# Warnings are errors in the test builds only (WERROR=ON, as `make test`
# sets it); a plain build keeps whatever the build directory was given.
configure: deps
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo $(if $(WERROR),-DRODIZAR_WERROR=$(WERROR))

build: configure
	cmake --build $(BUILD_DIR) -j$(JOBS)

# Only the player itself, so that a first `make run` starts as soon as it can.
run: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target rodizar
	cd songs && ../$(BUILD_DIR)/rodizar

# Regenerate the demo songs in songs/ from their source, tools/songgen.
songs: build
	cmake --build $(BUILD_DIR) --target songs

# Every test: unit and end-to-end tests, the unit tests again under ASan and
# UBSan, a short fuzzing run, a ThreadSanitizer build playing a song and
# engines on threads, and the web page in headless Chromium. The steps run
# in that order; a failed one ends the run, naming the steps left unrun.
CTEST ?= ctest
TEST_STEPS ?= asan fuzz-smoke tsan web-test
test: WERROR = ON
test: build
	@set -- ctest $(TEST_STEPS); \
	while [ $$# -gt 0 ]; do \
	  step=$$1; shift; \
	  if [ "$$step" = ctest ]; then \
	    echo "cd $(BUILD_DIR) && $(CTEST) --output-on-failure -j$(JOBS)"; \
	    (cd $(BUILD_DIR) && $(CTEST) --output-on-failure -j$(JOBS)); \
	  else \
	    echo "$(MAKE) --no-print-directory $$step WEB_WERROR=1"; \
	    $(MAKE) --no-print-directory $$step WEB_WERROR=1; \
	  fi || { rest="$$*"; echo "make test: $$step failed$${rest:+; not run: $$rest}" >&2; exit 1; }; \
	done

asan: deps
	cmake -S . -B $(ASAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DRODIZAR_SANITIZE=address,undefined -DRODIZAR_BENCH=OFF -DRODIZAR_WERROR=ON
	cmake --build $(ASAN_DIR) -j$(JOBS)
	cd $(ASAN_DIR) && ctest --output-on-failure -j$(JOBS) -L unit

tsan: deps
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRODIZAR_SANITIZE=thread -DRODIZAR_BENCH=OFF -DRODIZAR_WERROR=ON
	cmake --build $(TSAN_DIR) -j$(JOBS) --target rodizar qtntool unit_libqtn unit_song unit_handover
	python3 tests/e2e/tsan_play.py $(TSAN_DIR)/rodizar
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/unit_libqtn --gtest_filter='LibraryThreads.*:LibraryEngines.*:LibrarySeekAsync.*'
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/unit_handover
	TSAN_OPTIONS=halt_on_error=1 $(TSAN_DIR)/tests/unit_song --gtest_filter='Pack.TheStreamIsTheSameOnAnyNumberOfThreads'

FUZZ_TARGETS := fuzz_load_song fuzz_midi fuzz_restore_state
# Each target gets an equal share of FUZZ_SECONDS, its own corpus and seeds.
FUZZ_SHARE = $$(( $(FUZZ_SECONDS) / 3 ))

$(FUZZ_DIR)/fuzz/fuzz_load_song: deps
	CC=clang CXX=clang++ cmake -S . -B $(FUZZ_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DRODIZAR_FUZZ=ON -DRODIZAR_SANITIZE=address,undefined -DRODIZAR_TESTS=OFF -DRODIZAR_BENCH=OFF -DRODIZAR_WERROR=ON \
		-DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link
	cmake --build $(FUZZ_DIR) -j$(JOBS) --target $(FUZZ_TARGETS)

define run-fuzzers
	mkdir -p $(FUZZ_DIR)/corpus $(FUZZ_DIR)/corpus-midi $(FUZZ_DIR)/corpus-state
	$(FUZZ_DIR)/fuzz/fuzz_load_song -max_total_time=$(FUZZ_SHARE) -print_final_stats=1 $(FUZZ_DIR)/corpus fuzz/corpus
	$(FUZZ_DIR)/fuzz/fuzz_midi -max_total_time=$(FUZZ_SHARE) -print_final_stats=1 $(FUZZ_DIR)/corpus-midi fuzz/corpus-midi
	$(FUZZ_DIR)/fuzz/fuzz_restore_state -max_total_time=$(FUZZ_SHARE) -print_final_stats=1 $(FUZZ_DIR)/corpus-state
endef

# A bounded run for the test suite.
fuzz-smoke: $(FUZZ_DIR)/fuzz/fuzz_load_song
	$(run-fuzzers)

# A long run unless told otherwise: make fuzz FUZZ_SECONDS=3600.
fuzz: FUZZ_SECONDS = 600
fuzz: $(FUZZ_DIR)/fuzz/fuzz_load_song
	$(run-fuzzers)

# The Python package built in place (python/qtn/_qtn*.so), for
# PYTHONPATH=python /usr/bin/python3; make test runs its tests on the build's own copy.
python: configure
	cmake --build $(BUILD_DIR) -j$(JOBS) --target qtn_python
	cp -f $(BUILD_DIR)/python/qtn/_qtn*.so python/qtn/

bench: build
	@for b in $(BUILD_DIR)/bench/bench_*; do echo "== $$b"; $$b --benchmark_min_time=0.5 || exit 1; done
	python3 bench/cpu_use.py $(BUILD_DIR)/rodizar
	python3 bench/qtnplay_cpu_use.py $(BUILD_DIR)/qtnplay/qtnplay

# The player page (web/Makefile): the site in build-web/, a local server for
# it, its tests in headless Chromium and its speed against the native build.
web web-serve: deps
	$(MAKE) --no-print-directory -f web/Makefile $@
web-test web-bench: configure
	$(MAKE) --no-print-directory -f web/Makefile $@ BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS)

install: build
	cmake --install $(BUILD_DIR) --prefix $(PREFIX)

# The Debian packages of the committed tree (HEAD), in $(DEB_DIR): debian/
# says what they are, tests/packaging/build_debs.sh builds them.
DEB_DIR ?= build-deb
DEB_PACKAGES := build-essential debhelper dh-python dpkg-dev pkgconf lintian abigail-tools diffoscope-minimal \
	gstreamer1.0-tools lilv-utils xdg-utils libglib2.0-bin shared-mime-info python3-build
deb: deps
	@sh tools/install_deps.sh $(DEB_PACKAGES)
	sh tests/packaging/build_debs.sh $(DEB_DIR)

# The source tarball of the committed tree, $(DEB_DIR)/rodizar-VERSION.tar.gz:
# the same bytes for the same commit.
dist:
	sh tests/packaging/dist.sh $(DEB_DIR)

# The packages' checks, apart from `make test` (they install into the
# system): lintian, the ABI against its baseline, install, use and purge,
# and a second build that must give the same bytes.
package-test: deb
	sh tests/packaging/package_test.sh $(DEB_DIR)

clean:
	rm -rf $(BUILD_DIR) $(ASAN_DIR) $(TSAN_DIR) $(FUZZ_DIR) build-web build-wasm $(DEB_DIR)
