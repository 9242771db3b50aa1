# Cross build with zig's musl toolchain (cmake/zig, pinned in package.json).
# Default target: the player, 32-bit little-endian MIPS32r2, static; musl
# carries the fallbacks for the player's Linux 2.6.22 kernel. Set
# DORV_ZIG_TARGET=x86_64-linux-musl for a musl build of this machine, which
# the benchmark uses to measure the same C library natively.
set(DORV_ZIG_TARGET mipsel-linux-musl CACHE STRING "zig target triple")
set(CMAKE_SYSTEM_NAME Linux)
if(DORV_ZIG_TARGET MATCHES "^mipsel")
  set(CMAKE_SYSTEM_PROCESSOR mipsel)
  set(dorv_zig_cpu "-mcpu=mips32r2")
else()
  string(REGEX REPLACE "-.*" "" CMAKE_SYSTEM_PROCESSOR "${DORV_ZIG_TARGET}")
  set(dorv_zig_cpu "")
endif()
set(CMAKE_C_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-cc)
set(CMAKE_CXX_COMPILER ${CMAKE_CURRENT_LIST_DIR}/zig/zig-c++)
set(CMAKE_AR ${CMAKE_CURRENT_LIST_DIR}/zig/zig-ar CACHE FILEPATH "archiver")
set(CMAKE_RANLIB ${CMAKE_CURRENT_LIST_DIR}/zig/zig-ranlib CACHE FILEPATH "ranlib")
set(CMAKE_C_FLAGS_INIT "-target ${DORV_ZIG_TARGET} ${dorv_zig_cpu}")
set(CMAKE_CXX_FLAGS_INIT "-target ${DORV_ZIG_TARGET} ${dorv_zig_cpu}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Tests of the player build run on the player's CPU: under qemu, or under the
# runner of the old kernel's system calls that scripts/test-player passes.
if(CMAKE_SYSTEM_PROCESSOR STREQUAL "mipsel")
  find_program(dorv_qemu qemu-mipsel-static)
  set(DORV_PLAYER_EMULATOR "${dorv_qemu}" CACHE FILEPATH "How tests run player programs (a full path)")
  set(CMAKE_CROSSCOMPILING_EMULATOR ${DORV_PLAYER_EMULATOR})
endif()
