# A thin layer over CMake: `make demo` builds the programs and runs the tool
# chain on the example script, `make test` builds everything and runs every
# test but the long fault runs (CTest label `faults`), `make test-all` runs
# them too.
BUILD ?= build
CMAKE ?= cmake
CTEST ?= ctest
CMAKE_FLAGS ?=

.PHONY: configure programs build demo test test-all clean

configure:
	$(CMAKE) -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

programs: configure
	$(CMAKE) --build $(BUILD) --parallel --target programs

build: configure
	$(CMAKE) --build $(BUILD) --parallel

demo: programs
	sh examples/demo.sh $(BUILD)

# Both fail when there is no test to run (GoogleTest missing).
RUN_TESTS = $(CTEST) --test-dir $(BUILD) --output-on-failure --parallel 2 \
  --no-tests=error

test: build
	$(RUN_TESTS) --label-exclude faults

test-all: build
	$(RUN_TESTS)

clean:
	rm -rf $(BUILD)
