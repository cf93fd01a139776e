# GUI tests (label gui). Each runs on a private Xvfb server (tests/xvfb-run.sh --screen) and is skipped
# (status 77) when none starts. Their waits each last up to a minute (KVO_TEST_TIME_SCALE stretches them for a
# slower host): the time-outs here leave room for a few slow waits on a loaded host.
#   kvoguihost: the program's own entry with `main` = "": runs tests/gui/*_test.lua on the application thread.
#   kvo_gui_tests: GoogleTest programs over the window, input and GL natives.
set(KVO_GUI_DIR ${CMAKE_SOURCE_DIR}/tests/gui)
set(KVO_GUI_XVFB ${CMAKE_SOURCE_DIR}/tests/xvfb-run.sh)

add_executable(kvoguihost ${KVO_GUI_DIR}/host.cpp ${KVO_GUI_DIR}/screenshot.cpp)
kvo_link_runtime(kvoguihost)

# The host starts GTK (as the program does): its libraries' process-long memory is suppressed for LeakSanitizer.
set(KVO_GTK_ENV "LSAN_OPTIONS=suppressions=${KVO_GUI_DIR}/lsan-gtk.supp:print_suppressions=0"
    "GSETTINGS_BACKEND=memory")
set(KVO_GUI_ENV "LUA_PATH=${KVO_GUI_DIR}/?.lua" "KVO_GUI_REFERENCES=${KVO_GUI_DIR}/references"
    "KVO_GUI_OUT=${CMAKE_BINARY_DIR}/gui-out" "KVO_SHARED_DIR=${KVO_SHARED_DIR}"
    "KVO_WMCLOSE=$<TARGET_FILE:kvo_wmclose>" "KVO_FAKEWM=$<TARGET_FILE:kvo_fakewm>" ${KVO_GTK_ENV})
file(GLOB KVO_GUI_SCRIPTS CONFIGURE_DEPENDS ${KVO_GUI_DIR}/*_test.lua)
# (the screen-fit walk and the bar's walk run on screens of their own sizes, below)
list(FILTER KVO_GUI_SCRIPTS EXCLUDE REGEX "/(screenfit|walk)_test\\.lua$")
# The scripts whose windows are taller than 720 (a window opens no larger than the screen's work area) run on a
# taller screen.
set(KVO_GUI_TALL chrome_test diskpanel_test)
# The scripts that walk window sizes up to 1920 x 1080 run on a screen of that size (its display scale 1).
set(KVO_GUI_FULLHD messagebox_test)
foreach(s ${KVO_GUI_SCRIPTS})
  get_filename_component(name ${s} NAME_WE)
  set(screen 1280x720x24)
  if(name IN_LIST KVO_GUI_TALL)
    set(screen 1280x1024x24)
  elseif(name IN_LIST KVO_GUI_FULLHD)
    set(screen 1920x1080x24)
  endif()
  add_test(NAME gui/${name} COMMAND ${KVO_GUI_XVFB} --screen ${screen} $<TARGET_FILE:kvoguihost> ${s}
           WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(gui/${name} PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                       ENVIRONMENT "${KVO_GUI_ENV}")
endforeach()
# The debugger scripts drive many windows and panels through the whole flow, the CPC add-ons script boots the
# 6128 twice, the library script waits on GTK's save dialog and an emulation window and the tape deck script
# loads a tape and opens two more machines' windows, the vault script opens a window for every model that needs
# the firmware vault, the new-disk and deck pop-up scripts walk two and four machines' windows, the devices-panel
# fit script half a dozen: they get longer.
set_tests_properties(gui/debugger_test gui/debugger_panel_test gui/cpcaddons_test gui/library_test
                     gui/taperecorder_test gui/vault_test gui/newdisk_test gui/tapedeck_test gui/devicesfit_test
                     PROPERTIES TIMEOUT 1200)
# (a build made without the firmware folder has some forty models waiting for the vault: nearly eight minutes
# at load 50)
set_tests_properties(gui/vault_test PROPERTIES TIMEOUT 1800)
# A script that raises, at its top or in a frame-loop step, ends the host with status 1 after "ERROR IN APP", and
# with no sanitizer's report of a crash on the way out.
foreach(name raise_fails step_fails)
  add_test(NAME gui/${name} COMMAND sh -c
    "out=$(\"$0\" --screen 1280x720x24 \"$1\" \"$2\" 2>&1); s=$?; echo \"$out\"; [ $s = 77 ] && exit 77; [ $s = 1 ] && echo \"$out\" | grep -q 'ERROR IN APP' && ! echo \"$out\" | grep -q 'Sanitizer: SEGV\\|AddressSanitizer\\|ThreadSanitizer'"
    ${KVO_GUI_XVFB} $<TARGET_FILE:kvoguihost> ${KVO_GUI_DIR}/${name}.lua)
  set_tests_properties(gui/${name} PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 300
                       ENVIRONMENT "${KVO_GUI_ENV}")
endforeach()

# GoogleTest GUI programs: tests/native/**/*_gui.cpp. Every test runs in its own process on its own server
# (the program's launcher is the private-server wrapper), so tests that inject input or take the focus stay
# independent under ctest -j.
file(GLOB_RECURSE KVO_GUI_GTESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*_gui.cpp)
add_executable(kvo_gui_tests ${KVO_GUI_GTESTS} ${KVO_GUI_DIR}/screenshot.cpp)
kvo_link_runtime(kvo_gui_tests)
target_include_directories(kvo_gui_tests PRIVATE ${KVO_GUI_DIR})
target_link_libraries(kvo_gui_tests PRIVATE GTest::gtest GTest::gtest_main GTest::gmock X11 Xi)
set_target_properties(kvo_gui_tests PROPERTIES CROSSCOMPILING_EMULATOR "${KVO_GUI_XVFB};--screen;1280x1024x24")
include(GoogleTest)
# (the GL driver's own process-long memory is suppressed for LeakSanitizer as in the other GUI tests)
gtest_discover_tests(kvo_gui_tests PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 180 COST 60
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
                     ENVIRONMENT "LSAN_OPTIONS=suppressions=${KVO_GUI_DIR}/lsan-gtk.supp:print_suppressions=0"
                     DISCOVERY_TIMEOUT 60)

# The driver options with the user's own settings, which the window system leaves as they are.
add_test(NAME gui/driver_options_own COMMAND ${KVO_GUI_XVFB} --screen 1280x1024x24 $<TARGET_FILE:kvo_gui_tests>
         --gtest_filter=Gui.DriverOptionsAreNotLeftInTheEnvironment)
set_tests_properties(gui/driver_options_own PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 180 ENVIRONMENT
  "mesa_glthread=false;MESA_DEBUG=silent;LSAN_OPTIONS=suppressions=${KVO_GUI_DIR}/lsan-gtk.supp:print_suppressions=0")

# The display scale on servers of three heights, and the root window's size when Xinerama has no screens.
foreach(c "1024x768x24;1024x768;1.0" "1920x1200x24;1920x1200;1.5" "2880x1800x24;2880x1800;2.0"
          "1024x768x24 -extension RANDR;1024x768;1.0")
  list(GET c 0 screen)
  list(GET c 1 desk)
  list(GET c 2 scale)
  separate_arguments(args UNIX_COMMAND "${screen}")
  list(GET args 0 size)
  list(REMOVE_AT args 0)
  if(args)
    list(APPEND args --)
  endif()
  string(REPLACE " " "_" tag "${screen}")
  add_test(NAME gui/scale_${tag} COMMAND ${KVO_GUI_XVFB} --screen ${size} ${args} $<TARGET_FILE:kvo_gui_tests>
           --gtest_filter=Gui.ScaleAndDesktopOfTheServer)
  set_tests_properties(gui/scale_${tag} PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 60
                       ENVIRONMENT "KVO_EXPECT_SCALE=${scale};KVO_EXPECT_DESKTOP=${desk};${KVO_GTK_ENV}"
                       FAIL_REGULAR_EXPRESSION "\\[  SKIPPED \\]")
endforeach()

# File-dialog tests: tests/native/**/*_gtk.cpp in their own program, with the GTK leak suppressions and an
# in-memory settings back end.
file(GLOB_RECURSE KVO_GTK_GTESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/*_gtk.cpp)
add_executable(kvo_dialog_tests ${KVO_GTK_GTESTS})
kvo_link_runtime(kvo_dialog_tests)
target_include_directories(kvo_dialog_tests PRIVATE ${KVO_GUI_DIR})
target_link_libraries(kvo_dialog_tests PRIVATE GTest::gtest GTest::gtest_main X11)
set_target_properties(kvo_dialog_tests PROPERTIES CROSSCOMPILING_EMULATOR
                      "env;${KVO_GTK_ENV};${KVO_GUI_XVFB};--screen;1280x1024x24")
# (the time-out is longer than a dialog test's helper may take at KVO_TEST_TIME_SCALE 2, about eight minutes with its
# first search, three tries and the Escape: a slow run ends on the helper's account of it, not on the time-out)
gtest_discover_tests(kvo_dialog_tests PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900 COST 60
                     SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]" DISCOVERY_TIMEOUT 60)

# The devices panel in the smallest emulation window at display scales 1.5 and 2 (scale 1 is gui/devicesfit_test).
foreach(c "1920x1200x24;1_5" "2880x1800x24;2")
  list(GET c 0 screen)
  list(GET c 1 tag)
  add_test(NAME gui/devicesfit_scale${tag} COMMAND ${KVO_GUI_XVFB} --screen ${screen} $<TARGET_FILE:kvoguihost>
           ${KVO_GUI_DIR}/devicesfit_test.lua WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(gui/devicesfit_scale${tag} PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 600
                       ENVIRONMENT "${KVO_GUI_ENV}")
endforeach()

# One model of every family in windows on a large, a small and the smallest screen.
foreach(screen 1920x1080 800x600 640x480)
  add_test(NAME gui/screenfit_${screen} COMMAND ${KVO_GUI_XVFB} --screen ${screen}x24 $<TARGET_FILE:kvoguihost>
           ${KVO_GUI_DIR}/screenfit_test.lua WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
  set_tests_properties(gui/screenfit_${screen} PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 1500
                       ENVIRONMENT "${KVO_GUI_ENV}")
endforeach()

# What every family's bar opens, in windows on a large, a small and the smallest screen, the families in three
# parts.
foreach(screen 1920x1080 800x600 640x480)
  foreach(part 1 2 3)
    add_test(NAME gui/walk_${screen}_${part} COMMAND ${KVO_GUI_XVFB} --screen ${screen}x24 $<TARGET_FILE:kvoguihost>
             ${KVO_GUI_DIR}/walk_test.lua WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
    set_tests_properties(gui/walk_${screen}_${part} PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 900
                         ENVIRONMENT "${KVO_GUI_ENV};KVO_WALK_PART=${part}/3")
  endforeach()
endforeach()

# The script window at display scale 1.5.
add_test(NAME gui/window_scale COMMAND ${KVO_GUI_XVFB} --screen 1920x1200x24 $<TARGET_FILE:kvoguihost>
         ${KVO_GUI_DIR}/window_test.lua WORKING_DIRECTORY ${CMAKE_BINARY_DIR})
set_tests_properties(gui/window_scale PROPERTIES LABELS gui SKIP_RETURN_CODE 77 TIMEOUT 300
                     ENVIRONMENT "${KVO_GUI_ENV}")
