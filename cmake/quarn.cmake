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

function(_quarn_test_target name label sources deps)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
  target_link_libraries(${name} PRIVATE ${deps} GTest::gmock GTest::gtest_main)
  set(props LABELS ${label})
  if(label STREQUAL "integration")
    # Integration tests share real servers; run them one at a time per executable.
    list(APPEND props RUN_SERIAL TRUE)
  endif()
  gtest_discover_tests(${name}
    TEST_PREFIX "${name}."
    PROPERTIES ${props}
    DISCOVERY_TIMEOUT 60)
endfunction()

# quarn_library(<target> [DEPS libs...] [TEST_DEPS libs...] [LABELS labels...])
# The folder's library, plus its unit and integration test executables <target>_test and
# <target>_integration_test. Their cases are named "<executable>.<Suite>.<Case>" in CTest and
# carry the label "unit" or "integration" plus LABELS, so `ctest -R` and `ctest -L` select them.
function(quarn_library target)
  cmake_parse_arguments(A "" "" "DEPS;TEST_DEPS;LABELS" ${ARGN})
  _quarn_sources(lib unit integration)
  if(lib)
    add_library(${target} STATIC ${lib})
    target_include_directories(${target} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} PUBLIC ${A_DEPS})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${target} INTERFACE ${A_DEPS})
  endif()
  _quarn_test_target(${target}_test unit "${unit}" "${target};${A_TEST_DEPS}")
  _quarn_test_target(${target}_integration_test integration "${integration}"
    "${target};${A_TEST_DEPS}")
  # gtest_discover_tests keeps only one label per test, so further labels go on the folder,
  # which holds this one library and its tests.
  if(A_LABELS)
    set_property(DIRECTORY APPEND PROPERTY LABELS ${A_LABELS})
  endif()
endfunction()

# quarn_program(<name> DEPS libs...)
# A thin executable from the folder's main.cc, written to build/bin/<name>.
function(quarn_program name)
  cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
  add_executable(${name}_program ${CMAKE_CURRENT_SOURCE_DIR}/main.cc)
  set_target_properties(${name}_program PROPERTIES OUTPUT_NAME ${name})
  target_link_libraries(${name}_program PRIVATE ${A_DEPS})
endfunction()

# quarn_benchmark(<name> SOURCES files... DEPS libs...)
function(quarn_benchmark name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bench)
endfunction()

# quarn_test_properties(<test executable> <property> <value> [<property> <value>...])
# Sets test properties (a RESOURCE_LOCK, say) on every case of a GoogleTest executable of
# this folder. The cases are only known once ctest reads the discovered list, so the
# properties are set by a file that ctest includes after that list.
function(quarn_test_properties target)
  # ARGV<n> keeps each argument whole, so a list value ("a;b") stays one value.
  set(props "")
  math(EXPR last "${ARGC} - 1")
  foreach(i RANGE 1 ${last})
    string(APPEND props " \"${ARGV${i}}\"")
  endforeach()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_properties.cmake)
  file(WRITE ${file}
    "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES${props})\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${file})
endfunction()
