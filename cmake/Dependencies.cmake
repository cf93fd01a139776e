# Debian packages the build links against (installed by tools/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
pkg_check_modules(KVO_DEPS REQUIRED IMPORTED_TARGET
  zlib libzip libuv sqlite3 libmd openssl glfw3 x11 xi xinerama gl alsa jack)

find_path(LUAJIT_INCLUDE_DIR luajit.h PATH_SUFFIXES luajit-2.1 REQUIRED)
find_library(LUAJIT_STATIC NAMES libluajit-5.1.a REQUIRED)
find_library(LPEG_STATIC NAMES liblua5.1-lpeg.a REQUIRED)
find_library(HTTP_PARSER NAMES http_parser REQUIRED)
find_program(LUAJIT_EXE luajit REQUIRED)
find_path(STB_INCLUDE_DIR stb_image.h PATH_SUFFIXES stb REQUIRED)

# Lua sources shipped by Debian that the runtime embeds as bytecode.
find_file(LUAJIT_JIT_V v.lua PATHS /usr/share/luajit-2.1.0-beta3/jit /usr/share/luajit-2.1/jit NO_DEFAULT_PATH REQUIRED)
get_filename_component(LUAJIT_JIT_DIR ${LUAJIT_JIT_V} DIRECTORY)
find_file(LPEG_RE_LUA re.lua PATHS /usr/share/lua/5.1 NO_DEFAULT_PATH REQUIRED)

find_package(GTest REQUIRED)
