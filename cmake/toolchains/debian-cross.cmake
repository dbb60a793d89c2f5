# What the cross toolchain files share: Debian's cross sysroot and binutils,
# qemu user-mode emulation for the tests, and for Clang, lld and the GNU
# cross runtime.  A toolchain file sets, then includes this file:
#   CMAKE_SYSTEM_PROCESSOR
#   TONEPROBE_CROSS_TRIPLE     e.g. arm-linux-gnueabi
#   TONEPROBE_CROSS_QEMU       e.g. qemu-arm
#   TONEPROBE_CROSS_QEMU_CPU   the CPU model qemu emulates by default
#   TONEPROBE_CROSS_COMPILER   GNU or Clang
#   TONEPROBE_CROSS_FLAGS      compiler flags for the target (may be empty)
set(CMAKE_SYSTEM_NAME Linux)
set(TONEPROBE_CROSS_SYSROOT /usr/${TONEPROBE_CROSS_TRIPLE})

set(TONEPROBE_QEMU_CPU "${TONEPROBE_CROSS_QEMU_CPU}" CACHE STRING
    "CPU model that ${TONEPROBE_CROSS_QEMU} emulates for the tests")
# try_compile projects re-read the toolchain file; hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONEPROBE_QEMU_CPU)

if(TONEPROBE_CROSS_COMPILER STREQUAL "Clang")
  # Clang takes crt*.o, libgcc and the libstdc++ headers from the GNU cross
  # compiler's directory; it finds Debian's by itself.
  set(TONEPROBE_CROSS_GCC_TOOLCHAIN "" CACHE PATH "Prefix passed to clang --gcc-toolchain= (empty: autodetect)")
  list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TONEPROBE_CROSS_GCC_TOOLCHAIN)
  if(NOT TONEPROBE_CROSS_GCC_TOOLCHAIN AND NOT IS_DIRECTORY /usr/lib/gcc-cross/${TONEPROBE_CROSS_TRIPLE})
    message(FATAL_ERROR
      "/usr/lib/gcc-cross/${TONEPROBE_CROSS_TRIPLE} not found: clang needs the GNU cross "
      "runtime (run scripts/setup-arm.sh), or set TONEPROBE_CROSS_GCC_TOOLCHAIN.")
  endif()
  if(TONEPROBE_CROSS_GCC_TOOLCHAIN)
    string(APPEND TONEPROBE_CROSS_FLAGS " --gcc-toolchain=${TONEPROBE_CROSS_GCC_TOOLCHAIN}")
  endif()
  set(CMAKE_C_COMPILER   clang)
  set(CMAKE_CXX_COMPILER clang++)
  set(CMAKE_ASM_COMPILER clang)
  set(CMAKE_C_COMPILER_TARGET   ${TONEPROBE_CROSS_TRIPLE})
  set(CMAKE_CXX_COMPILER_TARGET ${TONEPROBE_CROSS_TRIPLE})
  set(CMAKE_ASM_COMPILER_TARGET ${TONEPROBE_CROSS_TRIPLE})
  # The host /usr/bin/ld only knows x86; lld links every target.
  set(CMAKE_EXE_LINKER_FLAGS_INIT    "-fuse-ld=lld")
  set(CMAKE_SHARED_LINKER_FLAGS_INIT "-fuse-ld=lld")
  set(CMAKE_MODULE_LINKER_FLAGS_INIT "-fuse-ld=lld")
  find_program(CMAKE_AR     NAMES llvm-ar ${TONEPROBE_CROSS_TRIPLE}-ar)
  find_program(CMAKE_RANLIB NAMES llvm-ranlib ${TONEPROBE_CROSS_TRIPLE}-ranlib)
else()
  set(CMAKE_C_COMPILER   ${TONEPROBE_CROSS_TRIPLE}-gcc)
  set(CMAKE_CXX_COMPILER ${TONEPROBE_CROSS_TRIPLE}-g++)
endif()

string(STRIP "${TONEPROBE_CROSS_FLAGS}" TONEPROBE_CROSS_FLAGS)
set(CMAKE_C_FLAGS_INIT   "${TONEPROBE_CROSS_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${TONEPROBE_CROSS_FLAGS}")
set(CMAKE_ASM_FLAGS_INIT "${TONEPROBE_CROSS_FLAGS}")

# *_FLAGS_INIT only seeds a new cache: refuse target flags that an old build
# directory no longer has, instead of silently building without them.
get_property(_toneprobe_in_try_compile GLOBAL PROPERTY IN_TRY_COMPILE)
separate_arguments(_toneprobe_flags UNIX_COMMAND "${TONEPROBE_CROSS_FLAGS}")
foreach(_toneprobe_flag IN LISTS _toneprobe_flags)
  string(REPLACE "+" "\\+" _toneprobe_flag_regex "${_toneprobe_flag}")
  if(NOT _toneprobe_in_try_compile AND DEFINED CACHE{CMAKE_CXX_FLAGS}
     AND NOT "$CACHE{CMAKE_CXX_FLAGS}" MATCHES "(^| )${_toneprobe_flag_regex}( |$)")
    message(FATAL_ERROR
      "CMAKE_CXX_FLAGS is '$CACHE{CMAKE_CXX_FLAGS}', without ${_toneprobe_flag}. To change "
      "the target flags use a fresh build directory; pass extra flags through CFLAGS/CXXFLAGS "
      "in the environment, not -DCMAKE_CXX_FLAGS, so that the toolchain flags stay in front.")
  endif()
endforeach()

# Headers and libraries come from the Debian cross sysroot only; programs
# (readelf, qemu) from the host.  No CMAKE_SYSROOT: with --sysroot, clang
# would look for the GNU cross runtime inside the sysroot.
set(CMAKE_FIND_ROOT_PATH ${TONEPROBE_CROSS_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# GNU cross binutils read lld's output and decode NEON from the objects'
# build attributes; llvm tools are the fallback.
find_program(TONEPROBE_READELF NAMES ${TONEPROBE_CROSS_TRIPLE}-readelf llvm-readelf
             DOC "readelf for the target")
find_program(TONEPROBE_OBJDUMP NAMES ${TONEPROBE_CROSS_TRIPLE}-objdump llvm-objdump
             DOC "objdump for the target")

find_program(TONEPROBE_QEMU NAMES ${TONEPROBE_CROSS_QEMU} DOC "qemu user-mode emulator for the target")
if(NOT TONEPROBE_QEMU)
  set(TONEPROBE_QEMU ${TONEPROBE_CROSS_QEMU})
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR
    "${TONEPROBE_QEMU};-cpu;${TONEPROBE_QEMU_CPU};-L;${TONEPROBE_CROSS_SYSROOT}")
