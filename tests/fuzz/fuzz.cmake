# Fuzz targets (the fuzz configuration only: ./dev.sh build fuzz). Every tests/fuzz/targets/<name>.lua becomes the
# program fuzz_<name> (the script entry luatarget.cpp), every tests/fuzz/native/<name>.cpp the program
# fuzz_<name>; each links the whole runtime. `ctest -L fuzz` replays each target's regressions and seeds once.
file(GLOB KVO_FUZZ_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/targets/*.lua)
file(GLOB KVO_FUZZ_NATIVES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/native/*.cpp)
set(KVO_FUZZ_TARGETS "")
foreach(src ${KVO_FUZZ_SCRIPTS} ${KVO_FUZZ_NATIVES})
  get_filename_component(name ${src} NAME_WE)
  get_filename_component(ext ${src} EXT)
  if(ext STREQUAL ".lua")
    add_executable(fuzz_${name} ${CMAKE_SOURCE_DIR}/tests/fuzz/luatarget.cpp)
    target_compile_definitions(fuzz_${name} PRIVATE KVO_FUZZ_TARGET="${name}")
  else()
    add_executable(fuzz_${name} ${src})
  endif()
  kvo_link_runtime(fuzz_${name})
  target_include_directories(fuzz_${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  list(APPEND KVO_FUZZ_TARGETS fuzz_${name})
  add_test(NAME fuzz/${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.sh replay ${CMAKE_BINARY_DIR} ${name})
  set_tests_properties(fuzz/${name} PROPERTIES LABELS fuzz ENVIRONMENT "KVO_SHARED_DIR=${KVO_SHARED_DIR}")
endforeach()
add_custom_target(fuzz_all DEPENDS ${KVO_FUZZ_TARGETS})

# Per-cell helpers left out of the coverage instrumentation (tests/fuzz/coverage.ignore says which and why).
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/storage/disk.cpp PROPERTIES
  COMPILE_OPTIONS "-fsanitize-coverage-ignorelist=${CMAKE_SOURCE_DIR}/tests/fuzz/coverage.ignore"
  OBJECT_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/coverage.ignore)
# The byte codecs of lumo.data (Base64 over every character of a state's memory): their compares are loop bounds
# and table results, which libFuzzer's compare hooks cannot steer; edge coverage stays.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/lumo/data.cpp PROPERTIES COMPILE_OPTIONS
  "-fno-sanitize-coverage=trace-cmp")
