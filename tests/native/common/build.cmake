# The thread, buffer chain, audio, emulation controller and Spectrum NMI key tests once more in a ThreadSanitizer build (build/tsan, label tsan).
if(KVO_TSAN)
  include(GoogleTest)
  set(d ${CMAKE_CURRENT_LIST_DIR})
  kvo_add_gtest(NAME kvo_tsan_tests LABELS tsan SOURCES
    ${d}/queue_test.cpp ${d}/thread_test.cpp ${d}/buffer_chain_test.cpp ${d}/audio_mixer_test.cpp
    ${d}/audio_device_test.cpp ${d}/../emulation/controller_test.cpp ${d}/../emulation/diff_test.cpp
    ${d}/../storage/drive_sound_test.cpp ${d}/../machines/spectrum_nmi_thread_test.cpp
    ${d}/../machines/cpc_addons_tsan_test.cpp)
endif()
