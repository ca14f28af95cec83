# One helper per kind of target. Every folder declares itself with these, so libraries,
# programs and tests are built and registered with CTest the same way everywhere.
#
# Sources are found by name inside the folder (not its subfolders):
#   *.cc                        the library
#   *_test.cc                   unit tests               (CTest label "unit")
#   *_integration_test.cc       tests against real servers (CTest label "integration")
#   main.cc                     the program, for quarn_program
# so a new unit is three files and no CMake edit.

find_package(GTest REQUIRED)

# scripts/test runs the tests of these labels in the sanitizer tree only, and configures
# build/ to leave their executables out: each of those tests then compiles and runs once,
# under the sanitizers, instead of twice. A tree configured by hand builds every test.
set(QUARN_SKIP_TEST_LABELS "" CACHE STRING
    "Test labels whose executables this tree leaves out (another tree runs them)")

# Whether a test with these labels is left out of this tree.
function(_quarn_skipped_labels out labels)
  set(skipped FALSE)
  foreach(label IN LISTS labels)
    if(NOT label STREQUAL "" AND label IN_LIST QUARN_SKIP_TEST_LABELS)
      set(skipped TRUE)
    endif()
  endforeach()
  set(${out} ${skipped} PARENT_SCOPE)
endfunction()

function(_quarn_sources out_lib out_unit out_integration)
  file(GLOB all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cc)
  set(lib "")
  set(unit "")
  set(integration "")
  foreach(f IN LISTS all)
    get_filename_component(name ${f} NAME)
    if(name MATCHES "_integration_test\\.cc$")
      list(APPEND integration ${f})
    elseif(name MATCHES "_test\\.cc$")
      list(APPEND unit ${f})
    elseif(NOT name STREQUAL "main.cc")
      list(APPEND lib ${f})
    endif()
  endforeach()
  set(${out_lib} "${lib}" PARENT_SCOPE)
  set(${out_unit} "${unit}" PARENT_SCOPE)
  set(${out_integration} "${integration}" PARENT_SCOPE)
endfunction()

# Test executable `name` has cases labelled `labels`: the targets tests_<label> build it.
function(_quarn_label_members name labels)
  foreach(label IN LISTS labels)
    set_property(GLOBAL APPEND PROPERTY QUARN_TEST_LABELS ${label})
    set_property(GLOBAL APPEND PROPERTY QUARN_TESTS_${label} ${name})
  endforeach()
endfunction()

# tests_<label> builds every test executable with cases labelled <label> and nothing else,
# so `cmake --build B --target tests_ticketd && ctest --test-dir B -L ticketd` works on a
# build folder that has built nothing else. Made once every folder has declared itself.
function(_quarn_label_targets)
  get_property(labels GLOBAL PROPERTY QUARN_TEST_LABELS)
  list(REMOVE_DUPLICATES labels)
  foreach(label IN LISTS labels)
    get_property(executables GLOBAL PROPERTY QUARN_TESTS_${label})
    add_custom_target(tests_${label})
    add_dependencies(tests_${label} ${executables})
  endforeach()
endfunction()
cmake_language(DEFER CALL _quarn_label_targets)

# Batches: the files of a target compile a few at a time, as one translation unit that
# includes them, so the heavy library headers (JSON, GoogleTest, HTTP) are read and their
# templates instantiated once per batch instead of once per file. A batch names its files
# relative to the source folder, so that a fresh clone in another folder compiles the same
# text and hits the compiler cache. A file with flags of its own (-D set on it alone, say)
# compiles alone. QUARN_BATCH_SIZE=1 compiles every file alone, for quick rebuilds of one
# file while editing it.
set(QUARN_BATCH_SIZE 16 CACHE STRING "Source files compiled together as one unit (1: each alone)")

function(_quarn_batch target)
  set_property(GLOBAL APPEND PROPERTY QUARN_BATCH_TARGETS ${target})
endfunction()

# Whether source file `file` of directory `dir` has flags of its own.
function(_quarn_own_flags out dir file)
  set(own FALSE)
  foreach(prop COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
    get_source_file_property(value ${file} DIRECTORY ${dir} ${prop})
    if(value)
      set(own TRUE)
    endif()
  endforeach()
  set(${out} ${own} PARENT_SCOPE)
endfunction()

# Made once every folder has declared itself and set its files' properties.
function(_quarn_batch_targets)
  if(QUARN_BATCH_SIZE LESS_EQUAL 1)
    return()
  endif()
  get_property(targets GLOBAL PROPERTY QUARN_BATCH_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(dir ${target} SOURCE_DIR)
    get_target_property(bin ${target} BINARY_DIR)
    get_target_property(sources ${target} SOURCES)
    set(kept "")
    set(batched "")
    foreach(file IN LISTS sources)
      cmake_path(ABSOLUTE_PATH file BASE_DIRECTORY ${dir})
      _quarn_own_flags(own ${dir} ${file})
      if(own OR NOT file MATCHES "\\.cc$")
        list(APPEND kept ${file})
      else()
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${file})
        list(APPEND batched ${rel})
      endif()
    endforeach()
    list(LENGTH batched count)
    if(count LESS 2)
      continue()
    endif()
    # Batches of even size, no larger than QUARN_BATCH_SIZE. Each is written only when its
    # text changed, so that a new configure compiles nothing anew.
    math(EXPR batches "(${count} + ${QUARN_BATCH_SIZE} - 1) / ${QUARN_BATCH_SIZE}")
    math(EXPR per "(${count} + ${batches} - 1) / ${batches}")
    math(EXPR last "${batches} - 1")
    foreach(index RANGE ${last})
      math(EXPR first "${index} * ${per}")
      if(first GREATER_EQUAL count)
        break()
      endif()
      list(SUBLIST batched ${first} ${per} files)
      list(TRANSFORM files REPLACE "(.+)" "#include \"\\1\"\n")
      string(JOIN "" text ${files})
      set(path ${bin}/batches/${target}_${index}.cc)
      file(CONFIGURE OUTPUT ${path} CONTENT "// Generated: compiles these files as one unit.\n${text}")
      list(APPEND kept ${path})
    endforeach()
    set_property(TARGET ${target} PROPERTY SOURCES ${kept})
  endforeach()
endfunction()
cmake_language(DEFER CALL _quarn_batch_targets)

# Writes the CTest script that gives the discovered tests of test executable `name` their
# labels: `labels` on every test, and "mysql" on those whose name matches `mysql_regex`
# (none when it is empty). gtest_discover_tests flattens a list of labels and keeps the first
# only, so the labels are set by this script, which CTest reads after the discovered tests.
function(_quarn_test_labels name labels mysql_regex)
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
  list(REMOVE_ITEM labels "")
  set(mysql_check "")
  if(NOT mysql_regex STREQUAL "")
    set(mysql_check "  if(test MATCHES [=[${mysql_regex}]=])\n    list(APPEND labels mysql)\n  endif()\n")
  endif()
  string(CONFIGURE [[
foreach(test IN LISTS @name@_TESTS)
  set(labels "@labels@")
@mysql_check@  set_tests_properties("${test}" PROPERTIES LABELS "${labels}")
endforeach()
]] content @ONLY)
  file(WRITE ${script} "${content}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# Test code (the test executables' own files, and everything under tests/) needs no speed and
# only line tables for the frames of its failures: at -O0 -g1 it compiles in half the time of
# -O2 -g, and under the sanitizers in two thirds of the time of -O1, with every check kept.
# These flags come after the build type's; the code under test keeps the build type's (the
# sanitizer tree's -O1 -g1), and the benchmarks are not test code.
function(_quarn_test_code target)
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${target} PRIVATE -O0 -g1)
  endif()
endfunction()

function(_quarn_in_tests out)
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(rel MATCHES "^tests(/|$)")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

function(_quarn_test_target name labels mysql_regex sources deps)
  _quarn_skipped_labels(skipped "${labels}")
  if(NOT sources OR skipped)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${deps} GTest::gmock GTest::gtest_main)
  _quarn_test_code(${name})
  _quarn_batch(${name})
  # The first label here too, for the discovered tests before the labels script has run.
  list(GET labels 0 kind)
  set(props LABELS ${kind})
  if(kind STREQUAL "integration")
    # Integration tests share real servers, and a program's tests its databases, queues and
    # ports: the integration cases of one program run one at a time, beside those of the
    # other programs (their names on the servers are their own) and beside unit tests.
    set(program integration)
    foreach(label IN LISTS labels)
      if(NOT label STREQUAL "" AND NOT label STREQUAL "integration")
        set(program ${label})
        break()
      endif()
    endforeach()
    list(APPEND props RESOURCE_LOCK ${program})
    set_property(TARGET ${name} PROPERTY QUARN_TEST_LOCK ${program})
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
  _quarn_test_labels(${name} "${labels}" "${mysql_regex}")
  _quarn_label_members(${name} "${labels}")
  if(NOT mysql_regex STREQUAL "")
    _quarn_label_members(${name} mysql)
  endif()
endfunction()

# quarn_library(<target> [DEPS libs...] [TEST_DEPS libs...] [LABELS labels...]
#               [MYSQL_TESTS <regex>])
# The folder's library, plus its unit and integration test executables <target>_test and
# <target>_integration_test. Their cases are named "<executable>.<Suite>.<Case>" in CTest and
# carry the label "unit" or "integration" plus LABELS, so `ctest -R` and `ctest -L` select them.
# The integration cases whose CTest name matches MYSQL_TESTS need MariaDB and also carry the
# label "mysql" (`ctest -L mysql`).
function(quarn_library target)
  cmake_parse_arguments(A "" "MYSQL_TESTS" "DEPS;TEST_DEPS;LABELS" ${ARGN})
  _quarn_sources(lib unit integration)
  if(lib)
    add_library(${target} STATIC ${lib})
    _quarn_batch(${target})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
    _quarn_in_tests(test_code)
    if(test_code)
      _quarn_test_code(${target})
      # Built when a test of this tree links it, so that a tree without the tests of a
      # label does not compile their fixtures either.
      set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL TRUE)
    endif()
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  _quarn_test_target(${target}_test "unit;${A_LABELS}" "" "${unit}" "${target};${A_TEST_DEPS}")
  _quarn_test_target(${target}_integration_test "integration;${A_LABELS}" "${A_MYSQL_TESTS}"
    "${integration}" "${target};${A_TEST_DEPS}")
endfunction()

# quarn_test_run(<name> <test executable> FILTER <gtest filter> [ENVIRONMENT vars...]
#                [LABELS labels...])
# One more CTest test that runs the cases of FILTER of a test executable of this folder as
# one run, with ENVIRONMENT set (NAME=value each), such as a time zone. It runs as the
# executable's cases do: under their program's lock when they are integration cases.
function(quarn_test_run name executable)
  cmake_parse_arguments(A "" "FILTER" "ENVIRONMENT;LABELS" ${ARGN})
  if(NOT TARGET ${executable})
    return()
  endif()
  add_test(NAME ${name} COMMAND ${executable} --gtest_filter=${A_FILTER})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${A_ENVIRONMENT}" LABELS "${A_LABELS}")
  get_target_property(lock ${executable} QUARN_TEST_LOCK)
  if(lock)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK ${lock})
  endif()
endfunction()

# quarn_program(<name> DEPS libs...)
# A thin executable from the folder's main.cc, written to build/bin/<name>.
function(quarn_program name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(${name}_program ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
  set_target_properties(${name}_program PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${name}_program PRIVATE ${A_DEPS})
  _quarn_in_tests(test_code)
  if(test_code)
    _quarn_test_code(${name}_program)
  endif()
endfunction()

# quarn_benchmark(<name> SOURCES files... DEPS libs...)
function(quarn_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
  # The benchmark's own code keeps the optimisation of the code it measures, and only line
  # tables for profiles (a fifth less compile time than full debug information).
  if(CMAKE_BUILD_TYPE STREQUAL "RelWithDebInfo")
    target_compile_options(${name} PRIVATE -g1)
  endif()
endfunction()

# quarn_test_properties(<test executable> <property> <value> [<property> <value>...])
# Sets test properties (a RESOURCE_LOCK, say) on every case of a GoogleTest executable of
# this folder; an integration case keeps its program's lock beside those named here. The
# cases are only known once ctest reads the discovered list, so the properties are set by a
# file that ctest includes after that list.
function(quarn_test_properties target)
  if(NOT TARGET ${target})
    return()  # a label this tree leaves out
  endif()
  # ARGV<n> keeps each argument whole, so a list value ("a;b") stays one value.
  get_target_property(lock ${target} QUARN_TEST_LOCK)
  set(props "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last} 2)
    math(EXPR v "${i} + 1")
    set(value "${ARGV${v}}")
    if(ARGV${i} STREQUAL "RESOURCE_LOCK" AND lock)
      set(value "${lock};${value}")
    endif()
    string(APPEND props " ${ARGV${i}} \"${value}\"")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${file}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
