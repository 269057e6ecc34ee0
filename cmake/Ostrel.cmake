# The standard headers nearly every unit includes: they are most of what a
# unit's compile parses (four fifths of its preprocessed text), so each
# library compiles them once.
set(OSTREL_LIB_PCH <algorithm> <array> <atomic> <bit> <charconv> <chrono> <cmath> <condition_variable>
    <cstdint> <cstdlib> <cstring> <exception> <functional> <limits> <map> <memory> <mutex> <span>
    <string> <string_view> <thread> <unordered_map> <utility> <vector>)

# g++ 12 loses the system-header mark of code it reads from a precompiled
# header, and reports its known false bounds warnings in the standard
# string's inlined copies (the same file without the precompiled header is
# clean; the sanitizer tree checks bounds where they matter, at run time).
function(ostrel_pch_warnings target)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread)
  endif()
endfunction()

# The libraries' precompiled header, made once per tree and reused by every
# library (all compile with the same options): one per library was a
# fourteenth of each tree's cold build. SUFFIX "_O0": the one of the
# libraries an instrumented tree compiles unoptimised (a precompiled header
# serves only units of its own optimisation level).
function(ostrel_library_pch)
  # ARGV0 is the caller's when none is passed.
  set(suffix)
  if(ARGC GREATER 0)
    set(suffix "${ARGV0}")
  endif()
  if(NOT TARGET ostrel_library_pch${suffix})
    # Written once: a new time stamp at every configure would rebuild it.
    if(NOT EXISTS ${CMAKE_BINARY_DIR}/ostrel_library_pch${suffix}.cpp)
      file(WRITE ${CMAKE_BINARY_DIR}/ostrel_library_pch${suffix}.cpp "// holds the libraries' precompiled header\n")
    endif()
    add_library(ostrel_library_pch${suffix} STATIC ${CMAKE_BINARY_DIR}/ostrel_library_pch${suffix}.cpp)
    target_precompile_headers(ostrel_library_pch${suffix} PRIVATE ${OSTREL_LIB_PCH})
    ostrel_pch_warnings(ostrel_library_pch${suffix})
    if(suffix STREQUAL "_O0")
      target_compile_options(ostrel_library_pch${suffix} PRIVATE -O0)
    endif()
    if(OSTREL_FUZZ)
      target_compile_options(ostrel_library_pch${suffix} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
  endif()
endfunction()

# An instrumented tree only looks for faults, and most of its cold build is
# the compiler's optimisation and code generation of the instrumented code
# (four fifths of a unit's compile under AddressSanitizer at -O1). The
# libraries whose code the tests and fuzzers spend their processor time in
# (decoding, drawing, text, sound, the show file) keep the tree's light
# optimisation; the others, which start, lay out and tie things together,
# compile unoptimised: their units compile in less than half the time, and
# the checks are the same.
set(OSTREL_INSTRUMENTED_OPTIMISED ostrel_core ostrel_imaging ostrel_text ostrel_container ostrel_win
    ostrel_render3d ostrel_effects ostrel_media ostrel_host_audio)

# One library per folder: every .cpp in the folder belongs to it, so adding a
# unit needs no edit here.
function(ostrel_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  set(pch_suffix)
  if(OSTREL_INSTRUMENTED AND NOT name IN_LIST OSTREL_INSTRUMENTED_OPTIMISED)
    target_compile_options(${name} PRIVATE -O0)
    set(pch_suffix _O0)
  endif()
  if(OSTREL_PCH)
    ostrel_library_pch(${pch_suffix})
    target_precompile_headers(${name} REUSE_FROM ostrel_library_pch${pch_suffix})
    ostrel_pch_warnings(${name})
  endif()
  if(OSTREL_UNITY)
    # Most of a unit's compile is parsing the headers it shares with its
    # neighbours: a batch parses them once. A unit's file-local names must
    # therefore differ from its library neighbours' (hence KvTimer2Unit,
    # not Unit).
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OSTREL_UNITY_BATCH})
  endif()
  if(OSTREL_FUZZ)
    # Coverage for the fuzzers; the test programs of the same tree link the
    # libraries as they are (the sanitizer runtime answers the hooks).
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer-no-link)
  endif()
endfunction()

# What nearly every test file includes, compiled once per tree and reused
# by every test program (one precompiled header instead of one per program
# saves minutes of a cold build and about 140 MB per program).
set(OSTREL_TEST_PCH <gtest/gtest.h> <gmock/gmock.h> ${OSTREL_LIB_PCH} <filesystem> <fstream>)
function(ostrel_test_pch)
  if(OSTREL_PCH AND NOT TARGET ostrel_test_pch)
    # Written once: a new time stamp at every configure would rebuild it.
    if(NOT EXISTS ${CMAKE_BINARY_DIR}/ostrel_test_pch.cpp)
      file(WRITE ${CMAKE_BINARY_DIR}/ostrel_test_pch.cpp "// holds the test programs' precompiled header\n")
    endif()
    add_library(ostrel_test_pch STATIC ${CMAKE_BINARY_DIR}/ostrel_test_pch.cpp)
    target_include_directories(ostrel_test_pch PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(ostrel_test_pch PRIVATE GTest::gtest GTest::gmock Threads::Threads)
    target_precompile_headers(ostrel_test_pch PRIVATE ${OSTREL_TEST_PCH})
    ostrel_test_options(ostrel_test_pch)
  endif()
endfunction()

# Test code is compiled unoptimised: what it tests, the libraries, keeps the
# tree's optimisation, and test files compile about half again as fast as
# at -O1 (under AddressSanitizer 2.5 times as fast, under ThreadSanitizer
# twice as fast).
function(ostrel_test_options target)
  target_compile_options(${target} PRIVATE -O0)
endfunction()

# The ThreadSanitizer tree compiles only the files that hold a thread suite,
# and the files without tests (main, fixtures, helpers). Patterns are
# "Suite.*", "Suite.Test" or "Prefix*".
function(ostrel_thread_sources out_var suites)
  string(REPLACE ":" ";" patterns "${suites}")
  set(names)
  foreach(pattern IN LISTS patterns)
    if(pattern MATCHES "^([A-Za-z0-9_]+)\\.")
      list(APPEND names "${CMAKE_MATCH_1}")
    elseif(pattern MATCHES "^([A-Za-z0-9_]+)\\*$")
      list(APPEND names "${CMAKE_MATCH_1}[A-Za-z0-9_]*")
    else()
      message(FATAL_ERROR "thread suite pattern not understood: ${pattern}")
    endif()
  endforeach()
  list(JOIN names "|" alternatives)
  set(kept)
  foreach(source IN LISTS ARGN)
    file(STRINGS ${source} tests REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST)\\(")
    set(keep TRUE)
    if(tests)
      set(keep FALSE)
      foreach(line IN LISTS tests)
        if(line MATCHES "\\([ \t]*(${alternatives})[ \t]*,")
          set(keep TRUE)
          break()
        endif()
      endforeach()
    endif()
    if(keep)
      list(APPEND kept ${source})
    endif()
  endforeach()
  set(${out_var} ${kept} PARENT_SCOPE)
endfunction()

# Built by the ThreadSanitizer configuration: the test programs that have
# thread suites.
if(OSTREL_TSAN AND NOT TARGET thread_tests)
  add_custom_target(thread_tests)
endif()

# One test program per folder under tests/: every .cpp there, with GoogleTest.
# PROPERTIES: further test properties of every test of the program.
# THREAD_SUITES is a GoogleTest filter of the suites that also run under
# ThreadSanitizer (code shared between threads); the ThreadSanitizer
# configuration builds and registers only those.
# SHUFFLED_PARTS N: the program runs whole in N parts (GoogleTest's shards),
# each in a random order, and its tests are not also registered alone: for
# programs whose tests each start the player in a process of its own, where
# running every test twice would only repeat minutes of plays.
# APART: tests, by full name separated by ":", that each run as a test of
# their own (<program>.<Suite>.<Test>) instead of in a part or a whole-program
# run: one that lasts as long as a part would otherwise leave its part
# running long after the others, and one that needs a process of its own
# would find another test's state there.
# TIMED is a GoogleTest filter of the tests that judge timing: they run
# apart from the rest, one after another each in a process of its own, as
# one test <program>.Timed that runs alone (ostrel_timing_test).
function(ostrel_tests name)
  cmake_parse_arguments(ARG "" "THREAD_SUITES;SHUFFLED_PARTS;TIMED;APART" "DEPS;PROPERTIES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(OSTREL_TSAN AND ARG_THREAD_SUITES)
    ostrel_thread_sources(sources "${ARG_THREAD_SUITES}" ${sources})
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock)
  if(OSTREL_UNITY)
    # Batched as the libraries are: a test file's own helpers must differ
    # from its program neighbours' too. Twice as many files a batch: most of
    # a test file's compile is parsing and instantiating what its
    # neighbours' share (the test framework's and the libraries' headers),
    # so a batch of 16 compiles in a fifth less than two of 8; a library's
    # compile is mostly its own code's, the same in any batch.
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OSTREL_TEST_UNITY_BATCH})
  endif()
  if(OSTREL_INSTRUMENTED AND ARG_PROPERTIES MATCHES "(^|;)LABELS;play(;|$)")
    # A program of plays only: the plays run in the release tree, at the
    # player's own speed, so an instrumented tree builds it only when named.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
  ostrel_test_options(${name})
  if(OSTREL_PCH)
    ostrel_test_pch()
    target_precompile_headers(${name} REUSE_FROM ostrel_test_pch)
  endif()
  # Listing a program's tests takes seconds on a busy machine: past CMake's
  # 5 s the whole CTest run stops with an error.
  set(discover_args DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60 WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
      PROPERTIES ENVIRONMENT "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}" ${ARG_PROPERTIES})
  set(untimed)
  if(ARG_TIMED)
    set(untimed --gtest_filter=-${ARG_TIMED})
  endif()
  # The parts leave out the tests that run apart, too.
  set(in_parts ${untimed})
  if(ARG_APART)
    if(ARG_TIMED)
      set(in_parts --gtest_filter=-${ARG_TIMED}:${ARG_APART})
    else()
      set(in_parts --gtest_filter=-${ARG_APART})
    endif()
  endif()
  if(NOT OSTREL_TSAN)
    # Each test alone in its process. A sanitized program takes half a
    # second to start, so the sanitizer tree leaves this out and runs only
    # the whole program below (a fifth of the time).
    if(OSTREL_TEST_EACH_ALONE AND NOT ARG_SHUFFLED_PARTS)
      if(ARG_TIMED)
        gtest_discover_tests(${name} TEST_FILTER -${ARG_TIMED} ${discover_args})
      else()
        gtest_discover_tests(${name} ${discover_args})
      endif()
    endif()
    # The whole program once in a random order, so that a test that depends
    # on what ran before it (or on running first) fails at once. Its output
    # starts with the order's seed ("Randomizing tests' orders with a seed of
    # N"); --gtest_shuffle --gtest_random_seed=N (or GTEST_RANDOM_SEED=N,
    # which scripts/run-tests.sh sets and prints) repeats the order. It lasts
    # longest of the program's tests: a parallel run starts it first.
    if(ARG_SHUFFLED_PARTS)
      math(EXPR last "${ARG_SHUFFLED_PARTS} - 1")
      foreach(part RANGE ${last})
        math(EXPR number "${part} + 1")
        set(test ${name}.Shuffled.${number}of${ARG_SHUFFLED_PARTS})
        add_test(NAME ${test} COMMAND ${name} --gtest_shuffle ${in_parts} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
        set_tests_properties(${test} PROPERTIES
          ENVIRONMENT "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR};GTEST_TOTAL_SHARDS=${ARG_SHUFFLED_PARTS};GTEST_SHARD_INDEX=${part}"
          ${ARG_PROPERTIES} COST 100 TIMEOUT 1800)
      endforeach()
    else()
      add_test(NAME ${name}.Shuffled COMMAND ${name} --gtest_shuffle ${in_parts} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}.Shuffled PROPERTIES ENVIRONMENT "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                                       ${ARG_PROPERTIES} COST 100 TIMEOUT 1800)
    endif()
    # Registered alone above already where each test is.
    if(ARG_SHUFFLED_PARTS OR NOT OSTREL_TEST_EACH_ALONE)
      ostrel_apart_tests(${name} "${ARG_APART}" ${ARG_PROPERTIES})
    endif()
    if(ARG_TIMED)
      add_test(NAME ${name}.Timed
               COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${name}> -DFILTER=${ARG_TIMED}
                       -P ${PROJECT_SOURCE_DIR}/cmake/RunEachTest.cmake
               WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
      set_tests_properties(${name}.Timed PROPERTIES ENVIRONMENT "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                                    ${ARG_PROPERTIES} TIMEOUT 1800)
      ostrel_timing_test(${name}.Timed)
    endif()
  elseif(ARG_THREAD_SUITES)
    # Tests that judge timing run alone in the other trees; run beside the
    # rest under ThreadSanitizer they would measure the machine's load.
    set(thread_filter "${ARG_THREAD_SUITES}")
    if(ARG_TIMED OR ARG_APART)
      set(left_out ${ARG_TIMED} ${ARG_APART})
      list(JOIN left_out ":" left_out)
      set(thread_filter "${thread_filter}-${left_out}")
    endif()
    # The program's thread suites in one process, in a random order (as the
    # sanitizer tree runs each program whole): an instrumented process takes
    # over half a second of processor time to start, which one process per
    # test spent some 250 times.
    add_test(NAME ${name}.ThreadSuites COMMAND ${name} --gtest_shuffle --gtest_filter=${thread_filter}
             WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}.ThreadSuites PROPERTIES ENVIRONMENT "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                                        ${ARG_PROPERTIES} LABELS thread_suite COST 100 TIMEOUT 1800)
    ostrel_apart_tests(${name} "${ARG_APART}" ${ARG_PROPERTIES} LABELS thread_suite)
    add_dependencies(thread_tests ${name})
  else()
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endfunction()

# The tests of a program named apart (APART of ostrel_tests), each in a
# process of its own; PROPERTIES follow.
function(ostrel_apart_tests name apart)
  string(REPLACE ":" ";" apart "${apart}")
  foreach(one IN LISTS apart)
    add_test(NAME ${name}.${one} COMMAND ${name} --gtest_filter=${one} WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
    set_tests_properties(${name}.${one} PROPERTIES ENVIRONMENT "OSTREL_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                                   ${ARGN} COST 100 TIMEOUT 1800)
  endforeach()
endfunction()

# Tests that judge timing (a play's cadence, its picture against its sound,
# how soon a key is answered) run alone, label "timing": beside other tests
# the player waits for a processor, and its figures would measure the
# machine's load instead of the player. Called after the tests' other
# properties are set.
function(ostrel_timing_test)
  set_tests_properties(${ARGN} PROPERTIES RUN_SERIAL TRUE)
  set_property(TEST ${ARGN} APPEND PROPERTY LABELS timing)
endfunction()

# Installs a file gzipped (manual pages, the Debian changelog), as Debian's
# policy wants them. It is compressed when the tree is configured (again when
# it changes), so that "cmake --install" needs no target built for it; -n
# leaves out the name and time, so the same file gives the same bytes.
find_program(GZIP_PROGRAM gzip REQUIRED)
function(ostrel_install_gzipped source destination)
  get_filename_component(name ${source} NAME)
  set(packed ${CMAKE_CURRENT_BINARY_DIR}/${name}.gz)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  execute_process(COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_CURRENT_SOURCE_DIR}/${source} OUTPUT_FILE ${packed}
                  RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${status}")
  endif()
  install(FILES ${packed} DESTINATION ${destination})
endfunction()
