# Native tests: every tests/native/**/*_test.cpp in one GoogleTest program.
include(GoogleTest)
file(GLOB_RECURSE KVO_NATIVE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*_test.cpp)
if(KVO_NATIVE_TESTS)
  kvo_add_gtest(NAME kvo_native_tests SOURCES ${KVO_NATIVE_TESTS})
  # A library whose constructor holds the dynamic loader's lock while a test looks names up (own_symbols_test).
  add_library(kvo_hold_loader MODULE ${CMAKE_SOURCE_DIR}/tests/native/common/hold_loader.cpp)
  add_dependencies(kvo_native_tests kvo_hold_loader)
  target_compile_definitions(kvo_native_tests PRIVATE "KVO_HOLD_LOADER=\"$<TARGET_FILE:kvo_hold_loader>\"")
endif()

# Script tests: every tests/lua/**/*_test.lua, run by the script runner inside the real runtime. The long files
# below are N tests each, lua/NAME/1 to lua/NAME/N, each running every N-th of the file's cases, side by side.
set(KVO_LUA_SHARDS kvo/fs/fat_format_test=8 kvo/machine/state_refusal_test=3 kvo/machine/amstradcpc_state_test=5
                    kvo/machine/tapestate_test=4)
file(GLOB_RECURSE KVO_LUA_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/lua/*_test.lua)
foreach(t ${KVO_LUA_TESTS})
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests/lua ${t})
  string(REGEX REPLACE "\\.lua$" "" name "${rel}")
  set(n 0)
  foreach(s ${KVO_LUA_SHARDS})
    if(s MATCHES "^${name}=([0-9]+)$")
      set(n ${CMAKE_MATCH_1})
    endif()
  endforeach()
  foreach(i RANGE ${n})
    if(n EQUAL 0)
      set(test lua/${name})
      set(shard "")
    elseif(i EQUAL 0)
      continue()
    else()
      set(test lua/${name}/${i})
      set(shard --shard ${i}/${n})
    endif()
    add_test(NAME ${test} COMMAND kvolua ${CMAKE_SOURCE_DIR}/tests/lua/run.lua ${shard} ${t}
             WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(${test} PROPERTIES LABELS lua SKIP_REGULAR_EXPRESSION "\n[0-9]+ passed, 0 failed, [1-9][0-9]* skipped\n"
                         ENVIRONMENT "KVO_SHARED_DIR=${KVO_SHARED_DIR};KVO_FIRMWARE_DIR=${KVO_FIRMWARE_DIR};KVO_MODULE_LIST=${CMAKE_BINARY_DIR}/modules.txt")
  endforeach()
endforeach()

# A program that needs a display runs under a private Xvfb server (tests/xvfb-run.sh CMD ARGS...).
set(KVO_XVFB_WRAPPER ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh)

add_test(NAME layout/check COMMAND ${CMAKE_SOURCE_DIR}/tests/layout/check.sh ${LUAJIT_EXE} ${CMAKE_C_COMPILER}
         ${CMAKE_CXX_COMPILER} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/layout-check)

# The include graph of src/ runs one way (app -> machines -> chips, storage -> emulation -> common -> lumo).
add_test(NAME layers/includes COMMAND ${CMAKE_SOURCE_DIR}/tests/layers/check.sh ${CMAKE_SOURCE_DIR})

add_test(NAME resources/extra-list COMMAND ${CMAKE_SOURCE_DIR}/tests/resources/extra_list.sh ${CMAKE_COMMAND}
         ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}/extra-list-check)

# The window keyboard hook's lock is checked under ThreadSanitizer too (it needs no display).
if(KVO_TSAN)
  target_sources(kvo_tsan_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/common/window_hook_test.cpp)
endif()

# Long tests first: each test named in tests/costs.txt gets its measured run time as its cost.
file(STRINGS ${CMAKE_SOURCE_DIR}/tests/costs.txt KVO_TEST_COSTS REGEX "^[0-9]+ ")
foreach(line ${KVO_TEST_COSTS})
  string(REGEX MATCH "^([0-9]+) (.+)$" _ "${line}")
  if(TEST "${CMAKE_MATCH_2}")
    set_tests_properties("${CMAKE_MATCH_2}" PROPERTIES COST ${CMAKE_MATCH_1})
  endif()
endforeach()
