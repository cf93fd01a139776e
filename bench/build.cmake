# Benchmark programs: every bench/bench_<name>.cpp becomes the program bench_<name>, linked with the whole
# runtime and run on demand by bench/run.sh (./dev.sh bench). They print figures and never fail on timings, and
# (bench/host.cpp) the host's load average and cores at their start and end.
file(GLOB KVO_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/bench_*.cpp)
# `kvo_benchmarks` builds them all. A sanitizer build leaves them out of its default target: their figures mean
# nothing there, and linking twenty programs with the sanitizers' debug information took minutes of every test run.
add_custom_target(kvo_benchmarks)
foreach(src ${KVO_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/bench/host.cpp)
  kvo_link_runtime(${name})
  add_dependencies(kvo_benchmarks ${name})
  if(KVO_SANITIZE OR KVO_TSAN)
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL ON)
  endif()
endforeach()
