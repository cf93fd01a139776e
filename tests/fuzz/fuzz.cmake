# Fuzz targets (the fuzz configuration only: ./dev.sh build fuzz). Every tests/fuzz/native/<name>.cpp becomes the
# program fuzz_<name>, linked with the whole runtime. The script targets tests/fuzz/targets/<name>.lua share one
# program, kvo_fuzz_lua (the script entry luatarget.cpp), which each runs by its own name: fuzz_<name> is a link to
# it (one link of the runtime instead of forty, and a fortieth of the disk). `ctest -L fuzz` replays each target's
# regressions and seeds once.
file(GLOB KVO_FUZZ_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/targets/*.lua)
file(GLOB KVO_FUZZ_NATIVES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/native/*.cpp)
set(KVO_FUZZ_TARGETS "")
add_executable(kvo_fuzz_lua ${CMAKE_SOURCE_DIR}/tests/fuzz/luatarget.cpp)
foreach(src kvo_fuzz_lua ${KVO_FUZZ_NATIVES})
  if(src STREQUAL kvo_fuzz_lua)
    set(t kvo_fuzz_lua)
  else()
    get_filename_component(name ${src} NAME_WE)
    set(t fuzz_${name})
    add_executable(${t} ${src})
    list(APPEND KVO_FUZZ_TARGETS ${t})
  endif()
  kvo_link_runtime(${t})
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/tests/fuzz)
  target_link_options(${t} PRIVATE -fsanitize=fuzzer)
endforeach()
foreach(src ${KVO_FUZZ_SCRIPTS})
  get_filename_component(name ${src} NAME_WE)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/fuzz_${name}
    COMMAND ${CMAKE_COMMAND} -E create_symlink kvo_fuzz_lua fuzz_${name}
    DEPENDS kvo_fuzz_lua WORKING_DIRECTORY ${CMAKE_BINARY_DIR} VERBATIM)
  list(APPEND KVO_FUZZ_TARGETS ${CMAKE_BINARY_DIR}/fuzz_${name})
endforeach()
foreach(src ${KVO_FUZZ_SCRIPTS} ${KVO_FUZZ_NATIVES})
  get_filename_component(name ${src} NAME_WE)
  add_test(NAME fuzz/${name} COMMAND ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz.sh replay ${CMAKE_BINARY_DIR} ${name})
  set_tests_properties(fuzz/${name} PROPERTIES LABELS fuzz ENVIRONMENT "KVO_SHARED_DIR=${KVO_SHARED_DIR}")
endforeach()
# What the fuzz runs use: the targets and the script runner (seed generators); `./dev.sh` builds only this.
add_custom_target(fuzz_all DEPENDS ${KVO_FUZZ_TARGETS} kvolua)

# The emulation cores (machines, chips, storage devices, the mixer), run once per emulated dot, tick, bit cell or
# sample:
# - the per-cell and per-dot helpers tests/fuzz/coverage.ignore names are left out of the coverage instrumentation;
# - no UBSan alignment check. Every access there is to a byte or to a member of a record the allocator aligned (no
#   wider type is read through a byte pointer), so the check never fires; libFuzzer traces each one as a compare,
#   which took 30-45 % of a device target's run. The other UBSan checks and ASan stay, and the asan build (tests)
#   keeps the alignment check too.
file(GLOB_RECURSE KVO_FUZZ_CORES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/machines/*.cpp
     ${CMAKE_SOURCE_DIR}/src/chips/*.cpp ${CMAKE_SOURCE_DIR}/src/storage/*.cpp)
list(APPEND KVO_FUZZ_CORES ${CMAKE_SOURCE_DIR}/src/emulation/mixer.cpp)
# The list is given as a copy in the build folder named by its content and by a path relative to it, so that the
# compiler cache sees the same command in every clone (an absolute path made each fresh clone compile these
# sources again) and a new command when the list changes.
set(ignore ${CMAKE_SOURCE_DIR}/tests/fuzz/coverage.ignore)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${ignore})
file(MD5 ${ignore} ignore_md5)
configure_file(${ignore} ${CMAKE_BINARY_DIR}/coverage-${ignore_md5}.ignore COPYONLY)
set_property(SOURCE ${KVO_FUZZ_CORES} APPEND PROPERTY COMPILE_OPTIONS -fno-sanitize=alignment
  "-fsanitize-coverage-ignorelist=coverage-${ignore_md5}.ignore")
set_property(SOURCE ${KVO_FUZZ_CORES} APPEND PROPERTY OBJECT_DEPENDS ${CMAKE_BINARY_DIR}/coverage-${ignore_md5}.ignore)

# The byte codecs of lumo.data (Base64 over every character of a state's memory): their compares are loop bounds
# and table results, which libFuzzer's compare hooks cannot steer; edge coverage stays.
set_source_files_properties(${CMAKE_SOURCE_DIR}/src/lumo/data.cpp PROPERTIES COMPILE_OPTIONS
  "-fno-sanitize-coverage=trace-cmp")
