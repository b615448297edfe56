# The README's two commands: `make run` builds and starts vexo, `make test` builds and runs every test.
BUILD_DIR ?= build
TEST_BUILD_DIR ?= build/test
SANITIZE_BUILD_DIR ?= build/sanitize
VEXO_TEST_HOOKS ?= OFF
JOBS ?= $(shell nproc)

.PHONY: run test test-sanitize build deps clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DVEXO_TEST_HOOKS=$(VEXO_TEST_HOOKS)
	cmake --build $(BUILD_DIR) -j $(JOBS)

# Only the two programs: the tests are built by `make test`, in a tree of their own.
run: deps
	cmake -S . -B $(BUILD_DIR) -G Ninja -DVEXO_TEST_HOOKS=$(VEXO_TEST_HOOKS)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target vexo vexo-ocr
	$(BUILD_DIR)/vexo/vexo $(ARGS)

# Tests need the test entry, so they build in a tree of their own with the hooks on; a release
# build never has them.
test: deps
	cmake -S . -B $(TEST_BUILD_DIR) -G Ninja -DVEXO_TEST_HOOKS=ON
	cmake --build $(TEST_BUILD_DIR) -j $(JOBS)
	@# The summary (counts, failures, the slowest ten) comes from ctest's JUnit file, then what the run
	@# left behind (processes, folders in /tmp) is listed; the status stays ctest's.
	cd $(TEST_BUILD_DIR) && rm -f junit.xml leftovers.txt && status=0 && \
	  { $(CURDIR)/scripts/test-leftovers --report leftovers.txt -- \
	      ctest --output-on-failure -j $(JOBS) --timeout 600 --output-junit junit.xml || status=$$?; } && \
	  { $(CURDIR)/scripts/test-summary junit.xml || true; } && { cat leftovers.txt 2>/dev/null || true; } && exit $$status

# The sanitizer lane that CI runs after `make test`: the whole tree built with AddressSanitizer and
# UndefinedBehaviorSanitizer, then the unit tests and the journeys labelled "sanitize"; any report of
# either fails it (scripts/test-sanitize). The build runs test programs to list their tests, so it
# needs the lane's leak setting too.
test-sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD_DIR) -G Ninja -DVEXO_TEST_HOOKS=ON -DVEXO_SANITIZE=ON
	ASAN_OPTIONS=detect_leaks=0 cmake --build $(SANITIZE_BUILD_DIR) -j $(JOBS)
	scripts/test-sanitize $(SANITIZE_BUILD_DIR) -j $(JOBS)

clean:
	rm -rf $(BUILD_DIR)
