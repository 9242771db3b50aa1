# Cross build for the player: 32-bit little-endian MIPS, Debian's g++-mipsel-linux-gnu.
# Its glibc 2.36 needs Linux 3.2 or later; the player's own kernel needs the
# musl toolchain of cmake/zig-musl.cmake.
# Programs are linked statically, so qemu-mipsel-static runs the tests without a sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mipsel)
set(CMAKE_C_COMPILER mipsel-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mipsel-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/mipsel-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(dorv_qemu qemu-mipsel-static)
set(CMAKE_CROSSCOMPILING_EMULATOR ${dorv_qemu})
