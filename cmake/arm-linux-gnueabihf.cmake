# Cross build for the handheld: 32-bit ARM, hard-float, Debian's cross compiler
# (package g++-arm-linux-gnueabihf).
#
#   cmake -S . -B build-arm --toolchain cmake/arm-linux-gnueabihf.cmake
#
# Target programs run on the build host through qemu user-mode emulation
# (package qemu-user): CTest and GoogleTest's test discovery start them with
# CMAKE_CROSSCOMPILING_EMULATOR. The ARM GoogleTest comes from the multiarch
# package libgtest-dev:armhf and is found in /usr/lib/arm-linux-gnueabihf.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(EPD_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${EPD_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${EPD_CROSS_TRIPLE}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${EPD_CROSS_TRIPLE})

# Build-host programs (none are built today) come from the host; libraries and
# headers are searched in the usual places, where multiarch keeps the ARM ones
# apart. No ONLY modes: they would hide /usr/lib/arm-linux-gnueabihf.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)

# The C library of the cross toolchain: dynamically linked programs find their
# loader and shared libraries below it when emulated (qemu-arm -L). qemu then
# looks up every absolute path below this directory first, so an emulated
# open("/") gives this directory. Set it empty when the ARM runtime is
# installed through multiarch (libc6:armhf, libstdc++6:armhf) instead.
set(EPD_TARGET_SYSROOT /usr/${EPD_CROSS_TRIPLE} CACHE PATH
    "Directory qemu-arm resolves the target's loader and libraries in (empty: none)")
find_program(EPD_QEMU_ARM qemu-arm)
if(EPD_QEMU_ARM)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${EPD_QEMU_ARM})
  if(EPD_TARGET_SYSROOT)
    list(APPEND CMAKE_CROSSCOMPILING_EMULATOR -L ${EPD_TARGET_SYSROOT})
  endif()
endif()
