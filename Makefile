# The project's commands. `make test` is what CI runs.
JOBS ?= $(shell nproc)
# ctest counts in slots: a busy test takes SLOTS_PER_CORE of them, one that
# mostly waits on a peer takes one (QV_TEST_SLOTS_PER_CORE in cmake/qv.cmake).
SLOTS_PER_CORE ?= 2
TEST_SLOTS = $(shell echo $$(($(SLOTS_PER_CORE) * $(JOBS))))
CMAKE_FLAGS ?=

.PHONY: test deps tsan bench release install demo fuzz format format-check clean

deps:
	bash scripts/install-deps.sh

# The leak checker's options for the tests. intercept_tls_get_addr=0: GCC 12's
# runtime records the thread-local block a library loaded at run time gets
# from __tls_get_addr. With this glibc the record gives the checker nothing
# (those blocks come from the loader's malloc, which it scans already), except
# for a block that lands 16 bytes into a page: that one is taken for an older
# glibc's, its bounds are read from the allocator's chunk header before it, and
# the checker's scan of that range crashes ("Tracer caught signal 11") in a
# binary whose tests all passed. testing/leak_check_test.cpp puts a block
# there and checks that thread-locals are still seen and leaks still found.
ASAN_TEST_OPTIONS = detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer, every test;
# first a dry run of clang-format over the tracked sources (`make format`
# puts a file in form).
test: deps format-check
	cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=address,undefined -DQV_TEST_SLOTS_PER_CORE=$(SLOTS_PER_CORE) $(CMAKE_FLAGS)
	cmake --build build/asan -j $(JOBS)
	cd build/asan && ASAN_OPTIONS=$(ASAN_TEST_OPTIONS) LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan-mesa.supp UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(TEST_SLOTS)

# The same tests under ThreadSanitizer.
tsan: deps
	cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQV_SANITIZE=thread -DQV_TEST_SLOTS_PER_CORE=$(SLOTS_PER_CORE) $(CMAKE_FLAGS)
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:suppressions=$(CURDIR)/scripts/tsan-mesa.supp ctest --output-on-failure -j $(TEST_SLOTS)

# A short libFuzzer run of every target of fuzz/ (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer), FUZZ_SECONDS each; not part of `make test`,
# which only replays the saved inputs.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
		-DQV_SANITIZE=address,undefined -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build/fuzz --target qv_fuzzers -j $(JOBS)
	bash scripts/run-fuzz.sh build/fuzz $(FUZZ_SECONDS)

release: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=ON $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)

# The kit as an SDK (libraries, headers, pkg-config files, CMake package)
# into PREFIX, from the Release build.
PREFIX ?= /usr/local
install: release
	cmake --install build/release --prefix $(PREFIX)

# A live session on this machine (the site emulator's router as the site,
# the scripted RTMP server of testing/ playing testing/demo/session.script,
# media made by ffmpeg; all on a loopback address of its own) joined through
# the live session manager by examples/live_viewer, built against the kit
# installed from the Release build. DEMO_FLAGS=--speex for Speex audio.
# Stops everything it started when the viewer is done, fails or is
# interrupted; the viewer's WAV and pictures stay in build/demo/out.
# The Release tree is configured without the benchmarks, which the demo does
# not run (make bench and make release turn them back on).
DEMO_SECONDS ?= 20
DEMO_FLAGS ?=
demo: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQV_BUILD_TESTS=OFF -DQV_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build/release -j $(JOBS)
	cmake --install build/release --prefix $(CURDIR)/build/demo/sdk >/dev/null
	cmake -S examples/live_viewer -B build/demo/viewer -G Ninja -DCMAKE_BUILD_TYPE=Release \
		-DCMAKE_PREFIX_PATH=$(CURDIR)/build/demo/sdk >/dev/null
	cmake --build build/demo/viewer
	rm -rf build/demo/session build/demo/out
	/usr/bin/python3 testing/demo/live_session.py --work build/demo/session --media-seconds $$(($(DEMO_SECONDS) + 10)) \
		$(DEMO_FLAGS) -- \
		build/demo/viewer/live_viewer --domain {domain} --webcast-id {session} \
		--seconds $(DEMO_SECONDS) --out build/demo/out

# Benchmarks, Release build, each beside its reference in one run.
bench: release
	bash bench/run.sh build/release

format:
	git ls-files '*.h' '*.cpp' '*.cc' | xargs clang-format -i

format-check: deps
	git ls-files '*.h' '*.cpp' '*.cc' | xargs clang-format --dry-run --Werror

clean:
	rm -rf build
