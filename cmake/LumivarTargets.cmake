# Build functions shared by every module, test suite, benchmark and fuzz target.
#
# Sources are globbed (CONFIGURE_DEPENDS) so that adding a file to a module needs no edit of its
# CMakeLists; a module's dependencies are still named explicitly and point one way:
# core <- maths/io/clip/audio <- gpu <- pipeline <- decoders <- premiere-pro.

set(LUMIVAR_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
cmake_path(NORMAL_PATH LUMIVAR_ROOT)

function(lumivar_warnings target)
  target_compile_options(${target} PRIVATE
    $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wno-unused-parameter>)
endfunction()

# lumivar_add_module(<name> [DEPS <targets>...] [EXCLUDE <regex>...])
# Makes the static library lumivar_<name> (alias lumivar::<name>) from every .cpp below the calling
# folder. Includes are rooted at src/ and at the repository root ("core/Logger.h", "kernels/...").
function(lumivar_add_module name)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.S)
  foreach(pattern IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${pattern}")
  endforeach()
  set(target lumivar_${name})
  if(sources)
    add_library(${target} STATIC ${sources})
    target_include_directories(${target} PUBLIC ${LUMIVAR_ROOT}/src ${LUMIVAR_ROOT})
    target_link_libraries(${target} PUBLIC ${ARG_DEPS})
    lumivar_warnings(${target})
  else()
    add_library(${target} INTERFACE)
    target_include_directories(${target} INTERFACE ${LUMIVAR_ROOT}/src ${LUMIVAR_ROOT})
    target_link_libraries(${target} INTERFACE ${ARG_DEPS})
  endif()
  add_library(lumivar::${name} ALIAS ${target})
endfunction()

# lumivar_add_test_suite(<module> [LIBS <targets>...] [WHOLE_BINARY] [LABELS <labels>...]
#                        [PROPERTIES <name> <value>...])
# One GoogleTest binary test_<module> from the .cpp files of the calling folder (not recursive).
# Files whose name contains "Concurrency" go to a second binary test_<module>_concurrency labelled
# "concurrency", which the ThreadSanitizer build runs. WHOLE_BINARY registers each binary as one ctest
# test (for suites that share an expensive set-up such as a built GPU pipeline); otherwise every test
# is its own ctest entry. PROPERTIES are further ctest properties of every test (for example
# FIXTURES_REQUIRED of a fixture-making step).
function(lumivar_add_test_suite module)
  cmake_parse_arguments(ARG "WHOLE_BINARY" "" "LIBS;LABELS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(concurrent ${sources})
  list(FILTER concurrent INCLUDE REGEX "Concurrency[^/]*$")
  list(FILTER sources EXCLUDE REGEX "Concurrency[^/]*$")
  foreach(kind IN ITEMS plain concurrency)
    if(kind STREQUAL "plain")
      set(files ${sources})
      set(target test_${module})
      set(labels ${module} ${ARG_LABELS})
    else()
      set(files ${concurrent})
      set(target test_${module}_concurrency)
      set(labels ${module} concurrency ${ARG_LABELS})
    endif()
    if(NOT files)
      continue()
    endif()
    add_executable(${target} ${files} ${LUMIVAR_ROOT}/tests/LeakScanAfterPocl.cpp)
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} lumivar_test_support GTest::gmock GTest::gtest_main)
    target_include_directories(${target} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${LUMIVAR_ROOT}/tests)
    target_compile_definitions(${target} PRIVATE
      LUMIVAR_SOURCE_DIR="${LUMIVAR_ROOT}" LUMIVAR_BINARY_DIR="${CMAKE_BINARY_DIR}"
      LUMIVAR_REAL_FIXTURES="${LUMIVAR_ROOT}/../shared/fixtures/real")
    lumivar_warnings(${target})
    target_compile_options(${target} PRIVATE ${LUMIVAR_TEST_COMPILE_OPTIONS})
    if(ARG_WHOLE_BINARY)
      add_test(NAME ${target} COMMAND ${target})
      set_tests_properties(${target} PROPERTIES LABELS "${labels}" ${ARG_PROPERTIES})
    else()
      # Labels are set by a script that ctest reads after the discovered tests: passed through
      # gtest_discover_tests' PROPERTIES, a list of labels loses all but its first element.
      gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
        TEST_LIST ${target}_TESTS)
      set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake)
      list(JOIN ARG_PROPERTIES " " extra_properties)
      file(WRITE ${label_script}
        "if(${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\" ${extra_properties})\nendif()\n")
      set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
    endif()
    if(kind STREQUAL "concurrency")
      add_dependencies(concurrency_tests ${target})
    endif()
  endforeach()
endfunction()

# lumivar_add_bench(<name> SOURCES <files>... [LIBS <targets>...])
# A Google Benchmark program bench_<name>, run by hand; built by the target "benchmarks", and by the
# default target unless LUMIVAR_BENCH_IN_ALL is off.
function(lumivar_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(target bench_${name})
  add_executable(${target} ${ARG_SOURCES})
  add_dependencies(benchmarks ${target})
  if(NOT LUMIVAR_BENCH_IN_ALL)
    set_target_properties(${target} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS} lumivar_test_support benchmark::benchmark_main)
  target_include_directories(${target} PRIVATE ${LUMIVAR_ROOT}/tests)
  target_compile_definitions(${target} PRIVATE LUMIVAR_SOURCE_DIR="${LUMIVAR_ROOT}"
    LUMIVAR_REAL_FIXTURES="${LUMIVAR_ROOT}/../shared/fixtures/real")
  lumivar_warnings(${target})
  target_compile_options(${target} PRIVATE ${LUMIVAR_TEST_COMPILE_OPTIONS})
endfunction()

# lumivar_add_fuzzer(<name> SOURCE <file> [LIBS <targets>...] [CORPUS <seed folders>...] [DICT <file>]
#                   [ARGS <flags>...])
# A libFuzzer target fuzz_<name>, registered with ctest (label "fuzz") to run over its seeds plus
# 20 seconds of mutation. New inputs go to a scratch folder in the build tree, never to the seeds.
# Seed folders that do not exist (the real-file folder beside a bare checkout) are left out; ARGS are
# further libFuzzer flags.
function(lumivar_add_fuzzer name)
  cmake_parse_arguments(ARG "" "SOURCE;DICT" "LIBS;CORPUS;ARGS" ${ARGN})
  set(target fuzz_${name})
  add_executable(${target} ${ARG_SOURCE})
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  target_include_directories(${target} PRIVATE ${LUMIVAR_ROOT}/tests)
  lumivar_warnings(${target})
  add_dependencies(fuzzers ${target})
  set(scratch ${CMAKE_CURRENT_BINARY_DIR}/${target}.corpus)
  file(MAKE_DIRECTORY ${scratch})
  set(seeds "")
  foreach(folder IN LISTS ARG_CORPUS)
    if(IS_DIRECTORY ${folder})
      list(APPEND seeds ${folder})
    endif()
  endforeach()
  set(dict "")
  if(ARG_DICT)
    set(dict -dict=${ARG_DICT})
  endif()
  add_test(NAME ${target}
    COMMAND ${target} -max_total_time=20 -rss_limit_mb=4096 -timeout=10 ${dict} ${ARG_ARGS} ${scratch} ${seeds})
  set_tests_properties(${target} PROPERTIES LABELS fuzz)
endfunction()
include(${CMAKE_CURRENT_LIST_DIR}/LumivarEmbed.cmake)

# ---- CUDA driver library states (toolkit builds only) -----------------------------------------------
# Nothing links against the CUDA driver: the backend loads libcuda.so.1 at run time. A test entry runs in
# one library state, put in front of LD_LIBRARY_PATH:
#   FAKE    our fake driver (tests/gpu/fake-cuda) as libcuda.so.1
#   STUB    a link named libcuda.so.1 to the toolkit's stub, which answers every call with 34
#   ABSENT  nothing added (no driver is installed on these machines)
# Tests find their state with testing::CurrentDriverState() (fixtures/gpu/DriverState.h) and skip under a
# real driver.
set(LUMIVAR_FAKE_CUDA_DIR ${CMAKE_BINARY_DIR}/cuda-library/fake)
set(LUMIVAR_CUDA_STUB_DIR ${CMAKE_BINARY_DIR}/cuda-library/stub)

# lumivar_cuda_library_properties(<out-var> <FAKE|STUB|ABSENT>)
# The ctest properties of a state, as "<name> <value>" pairs for set_tests_properties or for
# lumivar_add_test_suite(... PROPERTIES ${out-var}).
function(lumivar_cuda_library_properties out state)
  if(state STREQUAL "FAKE")
    set(folder ${LUMIVAR_FAKE_CUDA_DIR})
  elseif(state STREQUAL "STUB")
    set(folder ${LUMIVAR_CUDA_STUB_DIR})
  elseif(state STREQUAL "ABSENT")
    set(${out} "" PARENT_SCOPE)
    return()
  else()
    message(FATAL_ERROR "lumivar_cuda_library_properties: unknown state '${state}'")
  endif()
  set(${out} ENVIRONMENT_MODIFICATION "LD_LIBRARY_PATH=path_list_prepend:${folder}" PARENT_SCOPE)
endfunction()

# lumivar_cuda_library_tests(<FAKE|STUB|ABSENT> <test>...)
# Sets a state on ctest entries added with add_test.
function(lumivar_cuda_library_tests state)
  lumivar_cuda_library_properties(properties ${state})
  if(properties AND ARGN)
    set_tests_properties(${ARGN} PROPERTIES ${properties})
  endif()
endfunction()

# lumivar_uses_fake_cuda(<target>...)
# Builds the fake driver whenever one of the targets is built.
function(lumivar_uses_fake_cuda)
  foreach(target IN LISTS ARGN)
    add_dependencies(${target} lumivar_fake_cuda)
  endforeach()
endfunction()

# lumivar_discovered_test_property(<target> <regex> <property> <value>...)
# Sets <property> to the list <value>... on the discovered tests of <target> whose names match <regex>.
# Discovered tests exist only when ctest runs, so this writes a script that ctest reads after them.
# Write "[.]" for a literal dot in <regex>.
function(lumivar_discovered_test_property target regex property)
  string(MD5 key "${regex};${property}")
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_${property}_${key}.cmake)
  file(WRITE ${script} "foreach(test IN LISTS ${target}_TESTS)
  if(test MATCHES \"${regex}\")
    set_tests_properties(\${test} PROPERTIES ${property} \"${ARGN}\")
  endif()
endforeach()
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()

# lumivar_require_programs(<target> <regex> <fixture>...)
# The discovered tests of <target> whose names match <regex> start once the fixtures have built the GPU
# programs: plugin_programs builds the plug-in's, from its resources, into the shared program cache
# (tests/pocl-programs); folder_programs builds them from the kernel folder, which warms pocl's kernel
# cache for that road (pocl keys its cache on the sources as given, so one road does not warm the
# other).
function(lumivar_require_programs target regex)
  lumivar_discovered_test_property(${target} "${regex}" FIXTURES_REQUIRED ${ARGN})
endfunction()
