# Benchmark programs: every bench/bench_<name>.cpp becomes the program bench_<name>, linked with the whole
# runtime and run on demand by bench/run.sh (./dev.sh bench). They print figures and never fail on timings, and
# (bench/host.cpp) the host's load average and cores at their start and end.
file(GLOB KVO_BENCH_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/bench/bench_*.cpp)
foreach(src ${KVO_BENCH_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/bench/host.cpp)
  kvo_link_runtime(${name})
endforeach()
