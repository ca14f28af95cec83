# shellcheck shell=bash
# The two build trees of scripts/setup and scripts/test.
#
#   build/       the programs at the build type's flags (they land in build/bin), the
#                benchmarks, and the tests of every label but those below;
#   build-asan/  AddressSanitizer, LeakSanitizer and UBSan: the interpreter, the programs, and
#                the test executables of the labels below, which run there only.
#
# Each test thus compiles and runs once. The labelled ones are those whose threads share
# stores, clients, queues and workflows, where the sanitizers find what a plain run cannot.
#
# Source this file (from bash, in the source folder), then:
#   build_trees_configure_main     configures build/ when it is new or was configured
#                                  otherwise (BUILD_TYPE, SANITIZE as in scripts/setup)
#   build_trees_build_sanitized    configures build-asan/ when it is new and builds what runs
#                                  there
#   build_trees_sanitized_labels   the labels of build-asan/, one per line

_bt_labels=(ticketd tessard vpnaudit vellord pool)

build_trees_sanitized_labels() { printf '%s\n' "${_bt_labels[@]}"; }

build_trees_configure_main() {
  local skip
  skip=$(IFS=';'; echo "${_bt_labels[*]}")
  local args=(-S . -B build -G Ninja -DQUARN_SKIP_TEST_LABELS="$skip")
  if [ -n "${BUILD_TYPE:-}" ] || [ ! -f build/CMakeCache.txt ]; then
    args+=(-DCMAKE_BUILD_TYPE="${BUILD_TYPE:-RelWithDebInfo}")
  fi
  if [ -n "${SANITIZE:-}" ]; then args+=(-DSANITIZE="$SANITIZE"); fi
  if [ ! -f build/build.ninja ] || [ -n "${SANITIZE:-}${BUILD_TYPE:-}" ] ||
    ! grep -qxF "QUARN_SKIP_TEST_LABELS:STRING=$skip" build/CMakeCache.txt; then
    cmake "${args[@]}"
  fi
}

build_trees_build_sanitized() {
  [ -f build-asan/build.ninja ] ||
    cmake -S . -B build-asan -G Ninja -DSANITIZE=address,undefined
  local targets=(tests_tengo tengo_program) label
  for label in "${_bt_labels[@]}"; do targets+=("tests_$label"); done
  cmake --build build-asan --target "${targets[@]}"
}
