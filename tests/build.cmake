# Long-running suites with labels of their own, run by `./dev.sh test` in the release build and never under the
# sanitizers (label "slow"); `ctest -L zex` runs the Z80 instruction exercisers alone. The sanitizer build does
# not make them.
if(NOT KVO_SANITIZE)
  add_executable(kvo_zex_tests ${CMAKE_SOURCE_DIR}/tests/native/chips/z80_zex.cpp)
  kvo_link_runtime(kvo_zex_tests)
  target_link_libraries(kvo_zex_tests PRIVATE GTest::gtest GTest::gtest_main)
  foreach(t Zexdoc Zexall ZexallFused ZexdocFast ZexallFast)
    add_test(NAME Z80Zex.${t} COMMAND kvo_zex_tests --gtest_filter=Z80Zex.${t})
    set_tests_properties(Z80Zex.${t} PROPERTIES LABELS "zex;slow" SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
  endforeach()

  # CPC tapes loaded through the harness in warp: release only (label "slow").
  kvo_add_gtest(NAME kvo_cpc_slow_tests LABELS slow SOURCES ${CMAKE_SOURCE_DIR}/tests/native/machines/cpc_tape_slow.cpp)
endif()

# The committed Z80 opcode tables must be what the generator writes.
add_test(NAME z80gen/uptodate COMMAND sh -c
         "'${LUAJIT_EXE}' '${CMAKE_SOURCE_DIR}/tools/z80gen/z80gen.lua' | cmp -s - '${CMAKE_SOURCE_DIR}/src/chips/z80/z80ops.inc' && '${LUAJIT_EXE}' '${CMAKE_SOURCE_DIR}/tools/z80gen/z80gen.lua' fast | cmp -s - '${CMAKE_SOURCE_DIR}/src/chips/z80/z80fast.inc'")

# The private-display wrapper itself, with stand-in servers: a server that never answers is retried once and
# reported as a skip, and the command's status comes through.
add_test(NAME app/xvfb_wrapper COMMAND ${CMAKE_SOURCE_DIR}/tests/app/xvfb_run_test.sh)
set_tests_properties(app/xvfb_wrapper PROPERTIES TIMEOUT 900)

# The program's command line (options, machine list, exit statuses) on a private display.
add_test(NAME app/startup COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh --screen 1280x720x24
         ${CMAKE_SOURCE_DIR}/tests/app/startup.sh $<TARGET_FILE:kestova>)
set_tests_properties(app/startup PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                     ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan-gtk.supp:print_suppressions=0;GSETTINGS_BACKEND=memory")

# The headless harness's command line given named pipes as its files: refused at once, never waited on.
add_test(NAME app/headless_pipes COMMAND ${CMAKE_SOURCE_DIR}/tests/app/headless_pipes.sh $<TARGET_FILE:kvoheadless>)
set_tests_properties(app/headless_pipes PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 400)

# The program without options: the library window, its data folder, no library file, closing ends the program.
add_test(NAME app/library COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh --screen 1280x720x24
         ${CMAKE_SOURCE_DIR}/tests/app/library.sh $<TARGET_FILE:kestova> $<TARGET_FILE:kvo_wmclose> ${CMAKE_BINARY_DIR}/gui-out)
set_tests_properties(app/library PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                     ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan-gtk.supp:print_suppressions=0;GSETTINGS_BACKEND=memory")

# The program started twice on a library listing a machine file per add-on: every file loads, the library file
# stays as it was.
add_test(NAME app/library_addons COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh --screen 1280x720x24
         ${CMAKE_SOURCE_DIR}/tests/app/library_addons.sh $<TARGET_FILE:kestova> $<TARGET_FILE:kvo_wmclose>
         ${CMAKE_BINARY_DIR}/gui-out)
set_tests_properties(app/library_addons PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                     ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan-gtk.supp:print_suppressions=0;GSETTINGS_BACKEND=memory")

# The program started again and again on a library it must not forget (files missing, damaged, unreadable;
# 50,000 entries on a missing stick), and two programs on one settings folder.
add_test(NAME app/library_keep COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh --screen 1280x720x24
         ${CMAKE_SOURCE_DIR}/tests/app/library_keep.sh $<TARGET_FILE:kestova> $<TARGET_FILE:kvo_wmclose>
         ${CMAKE_BINARY_DIR}/gui-out)
set_tests_properties(app/library_keep PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                     ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan-gtk.supp:print_suppressions=0;GSETTINGS_BACKEND=memory")

# A settings folder on a read-only file system: the library and a standalone machine start on the defaults, say once
# in the window that settings cannot be saved, and end with status 0.
add_test(NAME app/settings_readonly COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh --screen 1280x720x24
         ${CMAKE_SOURCE_DIR}/tests/app/settings_readonly.sh $<TARGET_FILE:kestova> $<TARGET_FILE:kvo_wmclose> ${CMAKE_BINARY_DIR}/gui-out)
set_tests_properties(app/settings_readonly PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                     ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan-gtk.supp:print_suppressions=0;GSETTINGS_BACKEND=memory")

# Standalone machines in their emulation windows: "-b zx48k", "-b zx+3", "-b inves", the shaded 48K, the three MSX
# models ("-b hx10", "-b hx10d", "-b hx10s"), the CPC 464, 6128, French 464 and 6128 Plus (PREFIX
# "model+ARG+ARG...": the harness's model and options) and "-b colecovisionntsc" (no firmware in the vault: off,
# with the firmware message); each window's picture against the harness's frame, closing it ends the program with
# status 0 and stores only the window's geometry.
# (libX11 by name, as the GUI test programs link it: CMake's X11 module searched for some sixty files, 11 s of
# every configure step on a loaded machine.)
add_executable(kvo_wmclose ${CMAKE_SOURCE_DIR}/tests/app/wmclose.c)
target_link_libraries(kvo_wmclose PRIVATE X11)
# A minimal window manager whose maps can be held back (gui/library_close_test).
add_executable(kvo_fakewm ${CMAKE_SOURCE_DIR}/tests/app/fakewm.c)
target_link_libraries(kvo_fakewm PRIVATE X11)
foreach(c "emuwindow_zx48k;zx48k;spectrum48kpal;300;-b;zx48k"
          "emuwindow_zxplus3;zxplus3;plus3;400;-b;zx+3" "emuwindow_inves;inves;off;0;-b;inves"
          "emuwindow_zx48k_crt;zx48k_crt;crt;300;-b;zx48k" "emuwindow_hx10;hx10;kvoMSXHx10;300;-b;hx10"
          "emuwindow_hx10d;hx10d;kvoMSXHx10D;300;-b;hx10d" "emuwindow_hx10s;hx10s;kvoMSXHx10S;300;-b;hx10s"
          "emuwindow_cpc464;cpc464;amstradCPC464;300;-b;cpc464" "emuwindow_cpc6128;cpc6128;amstradCPC6128;300;-b;cpc6128"
          "emuwindow_cpc464fr;cpc464fr;amstradCPC464+--rom+${KVO_FIRMWARE_DIR}/cpc/OS_464_FR.rom+--rom+${KVO_FIRMWARE_DIR}/cpc/BASIC_464_UK.rom;300;-b;cpc464@fr"
          "emuwindow_cpc6128plus;cpc6128plus;amstradCPC6128plus;300;-b;cpc6128plus"
          "emuwindow_coleco;coleco;off;0;-b;colecovisionntsc"
          "emuwindow_zxuno;zxuno;off;0;-b;zxuno" "emuwindow_zxuno42;zxuno42;off;0;-b;zxuno.42")
  list(GET c 0 tname)
  list(GET c 1 label)
  list(GET c 2 prefix)
  list(GET c 3 frames)
  set(args "")
  list(LENGTH c n)
  if(n GREATER 4)
    list(SUBLIST c 4 -1 args)
  endif()
  add_test(NAME app/${tname} COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh --screen 1280x720x24
           ${CMAKE_SOURCE_DIR}/tests/app/emuwindow.sh $<TARGET_FILE:kestova> $<TARGET_FILE:kvo_wmclose>
           $<TARGET_FILE:kvoheadless> ${CMAKE_BINARY_DIR}/gui-out ${label} ${prefix} ${frames} ${args})
  set_tests_properties(app/${tname} PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan-gtk.supp:print_suppressions=0;GSETTINGS_BACKEND=memory")
endforeach()

# The standalone window destroyed from outside, closed before it was shown, and restored from a saved position
# off the screen.
add_test(NAME app/window_ends COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh --screen 1280x720x24
         ${CMAKE_SOURCE_DIR}/tests/app/window_ends.sh $<TARGET_FILE:kestova> $<TARGET_FILE:kvo_wmclose>
         ${CMAKE_BINARY_DIR}/gui-out)
set_tests_properties(app/window_ends PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 600
                     ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan-gtk.supp:print_suppressions=0;GSETTINGS_BACKEND=memory")
# The same window destroyed while its Open dialog is up, twenty times: four tests of five runs, side by side.
foreach(i RANGE 1 4)
  math(EXPR first "${i} * 5 - 4")
  math(EXPR last "${i} * 5")
  add_test(NAME app/window_ends_dialog/${i} COMMAND ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh --screen 1280x720x24
           ${CMAKE_SOURCE_DIR}/tests/app/window_ends.sh $<TARGET_FILE:kestova> $<TARGET_FILE:kvo_wmclose>
           ${CMAKE_BINARY_DIR}/gui-out dialog ${first} ${last})
  set_tests_properties(app/window_ends_dialog/${i} PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                       ENVIRONMENT "LSAN_OPTIONS=suppressions=${CMAKE_SOURCE_DIR}/tests/gui/lsan-gtk.supp:print_suppressions=0;GSETTINGS_BACKEND=memory")
endforeach()
