# Cross build for ARMv7 with NEON (hard-float), with Debian's
# g++-arm-linux-gnueabihf; programs and tests run under qemu-user with the
# cross toolchain's library root.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7)
find_program(KAVRO_ARMHF_CXX arm-linux-gnueabihf-g++)
if(NOT KAVRO_ARMHF_CXX)
  message(FATAL_ERROR "arm-linux-gnueabihf-g++ not found: install the Debian package g++-arm-linux-gnueabihf")
endif()
set(CMAKE_C_COMPILER arm-linux-gnueabihf-gcc)
set(CMAKE_CXX_COMPILER ${KAVRO_ARMHF_CXX})
# 64-bit file offsets and inode numbers: directory reads on a host file
# system fail without them.
set(CMAKE_C_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard -D_FILE_OFFSET_BITS=64")
set(CMAKE_CXX_FLAGS_INIT "-march=armv7-a -mfpu=neon -mfloat-abi=hard -D_FILE_OFFSET_BITS=64")
set(KAVRO_ARMHF_ROOT /usr/arm-linux-gnueabihf)
set(CMAKE_FIND_ROOT_PATH ${KAVRO_ARMHF_ROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
find_program(KAVRO_QEMU_ARM qemu-arm)
if(NOT KAVRO_QEMU_ARM)
  message(FATAL_ERROR "qemu-arm not found: install the Debian package qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR ${KAVRO_QEMU_ARM} -L ${KAVRO_ARMHF_ROOT})
