# Cross build for the board (ARMv7, hard float) with Debian's cross compiler
# (crossbuild-essential-armhf) and the :armhf development packages installed through multiarch:
#   cmake -S . -B build-board --toolchain cmake/arm-linux-gnueabihf.cmake
# scripts/build-board.sh installs the packages and builds the board's install tree.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(GATEWAY_TRIPLET arm-linux-gnueabihf)

set(CMAKE_C_COMPILER ${GATEWAY_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${GATEWAY_TRIPLET}-g++)
set(CMAKE_STRIP ${GATEWAY_TRIPLET}-strip CACHE FILEPATH "")
# GCC's notes that the ARM passing of some arguments changed in GCC 7.1 concern only code mixed
# with objects of older compilers; everything here is built by GCC 12.
set(CMAKE_C_FLAGS_INIT -Wno-psabi)
set(CMAKE_CXX_FLAGS_INIT -Wno-psabi)
# Libraries, headers and CMake packages of the armhf multiarch folders, never the build machine's.
set(CMAKE_LIBRARY_ARCHITECTURE ${GATEWAY_TRIPLET})

# pkg-config reads only the armhf folder (and the architecture-independent one).
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${GATEWAY_TRIPLET}/pkgconfig:/usr/share/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

# Unit tests and test discovery run the ARM programs under qemu-user; the armhf libc and
# libraries come from the multiarch folders (libc6:armhf, libstdc++6:armhf). No -L prefix: with
# -L /usr/arm-linux-gnueabihf the cross package's loader meets the multiarch libc of another
# Debian revision, and every thread start crashes in pthread_create.
find_program(GATEWAY_QEMU qemu-arm-static qemu-arm)
if(GATEWAY_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${GATEWAY_QEMU})
endif()
