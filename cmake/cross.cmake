# Building for another of Debian's architectures with Debian's cross compilers (`make cross
# ARCH=A`). The Makefile passes the architecture's GNU type (aarch64-linux-gnu), its multiarch
# folder (aarch64-linux-gnu; i386-linux-gnu for i686-linux-gnu) and its processor (aarch64), and
# RINGFLOW_CROSS_SYSROOT where the libraries are unpacked into a folder of their own rather
# than installed beside the machine's own (see cmake/cross-sysroot.sh).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES RINGFLOW_CROSS_TYPE RINGFLOW_CROSS_MULTIARCH
     RINGFLOW_CROSS_CPU RINGFLOW_CROSS_SYSROOT)

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${RINGFLOW_CROSS_CPU})
set(CMAKE_C_COMPILER ${RINGFLOW_CROSS_TYPE}-gcc)
set(CMAKE_CXX_COMPILER ${RINGFLOW_CROSS_TYPE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${RINGFLOW_CROSS_MULTIARCH})

# The built programs run under qemu-user: the tests through CTest, the icons' maker through
# the build itself. Its name for each processor where it differs from GNU's.
set(qemu_cpu ${RINGFLOW_CROSS_CPU})
if(qemu_cpu MATCHES "^i.86$")
  set(qemu_cpu i386)
elseif(qemu_cpu MATCHES "^arm")
  set(qemu_cpu arm)
elseif(qemu_cpu STREQUAL "powerpc64le")
  set(qemu_cpu ppc64le)
elseif(RINGFLOW_CROSS_TYPE MATCHES "^mips64el")
  set(qemu_cpu mips64el)
elseif(RINGFLOW_CROSS_TYPE MATCHES "^mipsel")
  set(qemu_cpu mipsel)
endif()

if(RINGFLOW_CROSS_SYSROOT)
  # Headers, libraries and CMake packages only from the unpacked folder; the loader and the
  # libraries the programs load at run time too.
  set(CMAKE_SYSROOT ${RINGFLOW_CROSS_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH ${RINGFLOW_CROSS_SYSROOT})
  set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
  set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
  set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
  set(PKG_CONFIG_EXECUTABLE pkg-config)
  set(ENV{PKG_CONFIG_SYSROOT_DIR} ${RINGFLOW_CROSS_SYSROOT})
  set(ENV{PKG_CONFIG_LIBDIR}
      "${RINGFLOW_CROSS_SYSROOT}/usr/lib/${RINGFLOW_CROSS_MULTIARCH}/pkgconfig:${RINGFLOW_CROSS_SYSROOT}/usr/share/pkgconfig")
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu_cpu} -L ${RINGFLOW_CROSS_SYSROOT})
else()
  # Installed through multiarch: the triplet's pkg-config reads only the architecture's .pc
  # files, and the loader is where the programs look for it.
  set(PKG_CONFIG_EXECUTABLE ${RINGFLOW_CROSS_TYPE}-pkg-config)
  set(CMAKE_CROSSCOMPILING_EMULATOR qemu-${qemu_cpu})
endif()
