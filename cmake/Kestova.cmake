# Build helpers shared by the top level and the folders' build.cmake fragments.

set(KVO_GEN_DIR ${CMAKE_BINARY_DIR}/gen)

# The clone's own folders reach the few sources that need them through one generated header, not the command
# line: every other compile command is then the same in any clone, and the compiler cache serves a fresh one.
file(CONFIGURE OUTPUT ${KVO_GEN_DIR}/kvo_paths.h CONTENT "#pragma once
#define KVO_SHARED_DIR \"@KVO_SHARED_DIR@\"
#define KVO_SOURCE_DIR \"@CMAKE_SOURCE_DIR@\"
" @ONLY)

function(kvo_native_target t)
  target_include_directories(${t} PRIVATE ${CMAKE_SOURCE_DIR}/src ${KVO_GEN_DIR} ${LUAJIT_INCLUDE_DIR} ${STB_INCLUDE_DIR})
  target_compile_options(${t} PRIVATE -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers)
  target_link_libraries(${t} PRIVATE PkgConfig::KVO_DEPS)
endfunction()

# Everything a program of the project links: natives, embedded modules and resources, static LuaJIT and LPeg.
function(kvo_link_runtime t)
  kvo_native_target(${t})
  target_sources(${t} PRIVATE $<TARGET_OBJECTS:kvo_native>)
  # Scripts reach natives, bytecode modules and resources by name through dlsym/ffi.C: nothing of the embedded
  # archive is referenced by the linker, so it is linked whole.
  target_link_libraries(${t} PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kvo_embedded>" ${LPEG_STATIC} ${LUAJIT_STATIC}
    PkgConfig::KVO_DEPS ${HTTP_PARSER} ${CMAKE_DL_LIBS} m Threads::Threads)
  set_target_properties(${t} PROPERTIES ENABLE_EXPORTS ON)
  # LuaJIT's code area permissions go through __wrap_mprotect (src/common/lua.cpp); look-ups of the program's
  # own symbols through __wrap_dlsym (src/common/ownSymbols.cpp), except in the fuzz build: clang links its
  # sanitizer runtime into the program, and the wrap would take that runtime's own look-ups before it is ready.
  if(KVO_FUZZ)
    target_link_options(${t} PRIVATE -Wl,--wrap=mprotect)
  else()
    target_link_options(${t} PRIVATE -Wl,--wrap=mprotect -Wl,--wrap=dlsym)
  endif()
endfunction()

function(kvo_executable name main)
  add_executable(${name} ${main})
  kvo_link_runtime(${name})
endfunction()

# kvo_add_gtest(NAME name [LABELS l...] SOURCES s...): a GoogleTest program over the whole runtime.
function(kvo_add_gtest)
  cmake_parse_arguments(A "" "NAME" "LABELS;SOURCES" ${ARGN})
  add_executable(${A_NAME} ${A_SOURCES} ${CMAKE_SOURCE_DIR}/tests/native/testtmp.cpp)
  kvo_link_runtime(${A_NAME})
  target_link_libraries(${A_NAME} PRIVATE GTest::gtest GTest::gtest_main GTest::gmock)
  # testing::TempDir() is a folder of this build tree, so test runs of several build trees never share files;
  # each test program makes its own folder inside it (testtmp.cpp).
  set(tmp ${CMAKE_BINARY_DIR}/testtmp/)
  file(MAKE_DIRECTORY ${tmp})
  # One ctest test a suite, not a test: each start of a sanitizer build's test program costs about a second of
  # its own (the undefined-behaviour checks' data relocated, registered and scanned at exit), and the six hundred
  # native tests spent more time starting than testing. A failing test is named in its suite's output.
  set(NAME ${A_NAME})
  set(TMP ${tmp})
  set(KVO_COSTS_FILE ${CMAKE_SOURCE_DIR}/tests/costs.txt)
  set(LABELS "")
  if(A_LABELS)
    set(LABELS "LABELS [==[${A_LABELS}]==]")
  endif()
  configure_file(${CMAKE_SOURCE_DIR}/cmake/gtest_suites.cmake.in ${CMAKE_BINARY_DIR}/${A_NAME}_suites.in @ONLY)
  file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/${A_NAME}_suites.cmake INPUT ${CMAKE_BINARY_DIR}/${A_NAME}_suites.in)
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/${A_NAME}_suites.cmake)
endfunction()

# ---- FFI declarations: header regions -> Lua interface modules + layout assertions ----
function(kvo_generate_ffi headers)
  set(modules "")
  set(region_headers "")
  foreach(h ${headers})
    file(STRINGS ${h} marks REGEX "FFI-BEGIN[ \t]+[A-Za-z0-9_.]+")
    if(marks)
      list(APPEND region_headers ${h})
      foreach(m ${marks})
        string(REGEX REPLACE ".*FFI-BEGIN[ \t]+([A-Za-z0-9_.]+).*" "\\1" mod "${m}")
        string(REPLACE "." "/" rel "${mod}")
        list(APPEND modules ${KVO_GEN_DIR}/code/${rel}.lua)
      endforeach()
    endif()
  endforeach()
  set(layout ${KVO_GEN_DIR}/ffi_layout_check.cpp)
  add_custom_command(OUTPUT ${modules} ${layout}
    COMMAND ${LUAJIT_EXE} ${CMAKE_SOURCE_DIR}/tools/ffigen.lua ${CMAKE_C_COMPILER} ${CMAKE_SOURCE_DIR}/src
            ${KVO_GEN_DIR} ${region_headers}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/ffigen.lua ${region_headers}
    COMMENT "Generating FFI declarations and layout checks" VERBATIM)
  set(KVO_GENERATED_MODULES ${modules} PARENT_SCOPE)
  set(KVO_LAYOUT_SOURCE ${layout} PARENT_SCOPE)
endfunction()

# ---- the HTTP server's content types, from the mime.types file of Debian's media-types package ----
function(kvo_generate_mime_types)
  find_file(KVO_MIME_TYPES mime.types PATHS /etc NO_DEFAULT_PATH REQUIRED)
  set(out ${KVO_GEN_DIR}/code/lumo/net/mimetypes.lua)
  add_custom_command(OUTPUT ${out}
    COMMAND ${LUAJIT_EXE} ${CMAKE_SOURCE_DIR}/tools/mimegen.lua ${KVO_MIME_TYPES} ${out}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/mimegen.lua ${KVO_MIME_TYPES}
    COMMENT "Generating the content-type table" VERBATIM)
  set(KVO_GENERATED_MODULES ${KVO_GENERATED_MODULES} ${out} PARENT_SCOPE)
endfunction()

# ---- script modules: every .lua under the script roots, compiled to bytecode objects ----
# The chunk name is "@code/<path>", the path relative to the folder above code/. All modules are compiled by one
# process (tools/bytecode.lua over the list bc/modules.list); a process per module cost minutes on a loaded machine.
function(kvo_bytecode lines_var deps_var objs_var root rel module)
  string(REPLACE "." "_" sym "${module}")
  set(obj ${CMAKE_BINARY_DIR}/bc/${sym}.o)
  set(${lines_var} "${${lines_var}}${root}\t${rel}\t${module}\t${obj}\n" PARENT_SCOPE)
  set(${deps_var} ${${deps_var}} ${root}/${rel} PARENT_SCOPE)
  set(${objs_var} ${${objs_var}} ${obj} PARENT_SCOPE)
endfunction()

function(kvo_script_modules out)
  set(objs "")
  set(deps "")
  set(lines "")
  set(seen "")
  foreach(root ${CMAKE_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/apps/kvo ${KVO_GEN_DIR})
    if(root STREQUAL KVO_GEN_DIR)
      set(files ${KVO_GENERATED_MODULES})
    else()
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${root}/code/*.lua)
    endif()
    foreach(f ${files})
      file(RELATIVE_PATH rel ${root} ${f})
      string(REGEX REPLACE "^code/" "" m "${rel}")
      string(REGEX REPLACE "\\.lua$" "" m "${m}")
      string(REPLACE "/" "." m "${m}")
      if(m IN_LIST seen)
        message(FATAL_ERROR "Script module ${m} is defined twice (${f})")
      endif()
      list(APPEND seen ${m})
      kvo_bytecode(lines deps objs ${root} ${rel} ${m})
    endforeach()
  endforeach()
  # Debian's jit.* helpers and LPeg's re, embedded so the runtime needs no Lua files on disk.
  kvo_bytecode(lines deps objs ${LUAJIT_JIT_DIR} v.lua jit.v)
  kvo_bytecode(lines deps objs ${LUAJIT_JIT_DIR} vmdef.lua jit.vmdef)
  get_filename_component(re_dir ${LPEG_RE_LUA} DIRECTORY)
  kvo_bytecode(lines deps objs ${re_dir} re.lua re)
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/bc)
  set(list ${CMAKE_BINARY_DIR}/bc/modules.list)
  file(CONFIGURE OUTPUT ${list} CONTENT "${lines}" @ONLY)
  add_custom_command(OUTPUT ${objs}
    COMMAND ${LUAJIT_EXE} ${CMAKE_SOURCE_DIR}/tools/bytecode.lua ${list}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/bytecode.lua ${list} ${deps}
    COMMENT "Bytecode of the script modules" VERBATIM)
  # The names, for the test that requires every embedded module.
  file(WRITE ${CMAKE_BINARY_DIR}/modules.txt "")
  foreach(m ${seen} jit.v jit.vmdef re)
    file(APPEND ${CMAKE_BINARY_DIR}/modules.txt "${m}\n")
  endforeach()
  set(${out} ${objs} PARENT_SCOPE)
endfunction()

# ---- resources: one lumoResourceS record per file under resources/ (named by its path) and per row of
# resources/extra.list (firmware, Debian package files, generated files) ----
include(${CMAKE_CURRENT_LIST_DIR}/ExtraList.cmake)

function(kvo_resources out)
  set(list_file ${CMAKE_SOURCE_DIR}/resources/extra.list)
  file(GLOB_RECURSE files CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/resources/*)
  list(REMOVE_ITEM files ${list_file})
  list(FILTER files EXCLUDE REGEX "/SOURCES$")  # each folder's notes on where its files come from
  set(names "")
  foreach(f ${files})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/resources ${f})
    string(REGEX REPLACE "\\.[^./]*$" "" stem "${rel}")
    string(MAKE_C_IDENTIFIER "${stem}" id)
    if(id IN_LIST names)
      message(FATAL_ERROR "Two resources are named ${id} (${f})")
    endif()
    list(APPEND names ${id})
    set(file_${id} ${f})
  endforeach()

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list_file})
  kvo_read_extra_list(${list_file} ${KVO_FIRMWARE_DIR} ${CMAKE_SOURCE_DIR} ${LUAJIT_EXE} ${KVO_GEN_DIR}/extra)
  # A firmware file replaced after configuring is checked again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${KVO_EXTRA_CHECKED})
  set(made "")
  foreach(id ${KVO_EXTRA_NAMES})
    if(id IN_LIST names)
      message(FATAL_ERROR "${list_file}: ${id} is also a file under resources/")
    endif()
    list(APPEND names ${id})
    set(file_${id} ${KVO_EXTRA_FILE_${id}})
    list(APPEND files ${KVO_EXTRA_FILE_${id}})
    if(KVO_EXTRA_CMD_${id})
      file(MAKE_DIRECTORY ${KVO_GEN_DIR}/extra)
      add_custom_command(OUTPUT ${KVO_EXTRA_FILE_${id}} COMMAND ${KVO_EXTRA_CMD_${id}}
        DEPENDS ${KVO_EXTRA_IN_${id}} COMMENT "Resource ${id}" VERBATIM)
      list(APPEND made ${KVO_EXTRA_FILE_${id}})
    endif()
  endforeach()

  set(asm "# Generated: built-in resources as lumoResourceS records {u32 size; const u8 *data}.\n")
  foreach(id ${names})
    string(REPLACE "\\" "\\\\" path "${file_${id}}")
    string(REPLACE "\"" "\\\"" path "${path}")
    string(APPEND asm
"    .section .rodata.kvo_res_${id},\"a\",@progbits
    .balign 16
.Ldata_${id}:
    .incbin \"${path}\"
.Lend_${id}:
    .byte 0
    .section .data.rel.ro.resource_${id},\"aw\",@progbits
    .balign 8
    .global resource_${id}
    .type resource_${id}, @object
resource_${id}:
    .long .Lend_${id} - .Ldata_${id}
    .long 0
    .quad .Ldata_${id}
    .size resource_${id}, 16
")
  endforeach()
  string(APPEND asm "    .section .note.GNU-stack,\"\",@progbits\n")
  set(s ${KVO_GEN_DIR}/resources.S)
  set(old "")
  if(EXISTS ${s})
    file(READ ${s} old)
  endif()
  if(NOT old STREQUAL asm)
    file(WRITE ${s} "${asm}")
  endif()
  set_source_files_properties(${s} PROPERTIES OBJECT_DEPENDS "${files}")
  # The generated files are built by the target that assembles the records.
  set(${out} ${s} ${made} PARENT_SCOPE)
endfunction()
