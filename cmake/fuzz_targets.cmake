# The parsers' fuzz harnesses, each one source defining LLVMFuzzerTestOneInput, built two ways:
# - the fuzz preset (TAMBRI_FUZZ, clang) links fuzz_<name> with libFuzzer, for `make fuzz`;
# - test builds (TAMBRI_TESTS) link replay_<name> with our replay driver, and CTest runs it once
#   over every seed file (label fuzz), in the debug build and again under the asan preset.
# `make fuzz` starts from the same seed folders (FUZZ_SEEDS in the Makefile).
set(TAMBRI_FUZZ_SEEDS
  ${PROJECT_SOURCE_DIR}/lib/fuzz/seeds ${PROJECT_SOURCE_DIR}/apps/tambri/fuzz/seeds
  ${PROJECT_SOURCE_DIR}/lib/tests/data ${PROJECT_SOURCE_DIR}/lib/data/ptp)

if(TAMBRI_FUZZ)
  add_custom_target(fuzz_targets)
endif()
if(TAMBRI_TESTS)
  add_library(tambri_fuzz_replay STATIC ${PROJECT_SOURCE_DIR}/lib/fuzz/replay_main.cpp)
  target_compile_options(tambri_fuzz_replay PRIVATE ${TAMBRI_WARNINGS})
endif()

# tambri_fuzz_target(<name> <harness source> [SOURCES <more sources>] [LIBRARIES <targets>])
# Leaves the programs it made in TAMBRI_FUZZ_PROGRAMS.
function(tambri_fuzz_target name harness)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "SOURCES;LIBRARIES")
  set(programs)
  if(TAMBRI_FUZZ)
    add_executable(fuzz_${name} ${harness} ${ARG_SOURCES})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    add_dependencies(fuzz_targets fuzz_${name})
    list(APPEND programs fuzz_${name})
  endif()
  if(TAMBRI_TESTS)
    add_executable(replay_${name} ${harness} ${ARG_SOURCES})
    target_link_libraries(replay_${name} PRIVATE tambri_fuzz_replay)
    add_test(NAME FuzzSeeds.${name} COMMAND replay_${name} ${TAMBRI_FUZZ_SEEDS})
    set_tests_properties(FuzzSeeds.${name} PROPERTIES LABELS fuzz TIMEOUT ${TAMBRI_TEST_TIMEOUT})
    list(APPEND programs replay_${name})
  endif()
  foreach(program IN LISTS programs)
    target_link_libraries(${program} PRIVATE ${ARG_LIBRARIES})
    target_compile_options(${program} PRIVATE ${TAMBRI_WARNINGS})
  endforeach()
  set(TAMBRI_FUZZ_PROGRAMS ${programs} PARENT_SCOPE)
endfunction()
