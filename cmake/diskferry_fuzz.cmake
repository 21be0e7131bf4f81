# diskferry_fuzz_target(<name> SOURCES <files...> [LIBS <targets...>])
# A libFuzzer harness (it defines LLVMFuzzerTestOneInput) over code of the core library. Every build
# replays the checked-in corpus, tests/fuzz/corpus/<name>/, once per input as the test fuzz.<name>;
# a clang build with DISKFERRY_FUZZ=ON makes the fuzzer itself, <name>_fuzz, which scripts/fuzz runs.
function(diskferry_fuzz_target name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  set(corpus ${PROJECT_SOURCE_DIR}/tests/fuzz/corpus/${name})
  if(DISKFERRY_FUZZ)
    set(target ${name}_fuzz)
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzzers ${target})
    # -runs=0: every input of the corpus once, then stop.
    add_test(NAME fuzz.${name} COMMAND ${target} -runs=0 ${corpus})
  else()
    set(target ${name}_replay)
    add_executable(${target} ${ARG_SOURCES} ${PROJECT_SOURCE_DIR}/tests/fuzz/replay_main.cpp)
    add_test(NAME fuzz.${name} COMMAND ${target} ${corpus})
  endif()
  target_link_libraries(${target} PRIVATE diskferry_flags diskferry_core ${ARG_LIBS})
  set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 600 ENVIRONMENT
    "ASAN_OPTIONS=detect_leaks=1;UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1")
endfunction()
