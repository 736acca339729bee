# build/dos/KAD.COM, the real 16-bit DOS program: the freestanding logic, the
# platform's base and the DOS services compiled as 16-bit-mode code, with the
# INT 21h layer and start-up code of platform/dos/, linked at 100h into one
# tiny-model segment. Built whenever the compiler and binutils can make
# 16-bit code. The compiler is called directly, so the flags of the host
# build (sanitizers, optimisation, debug information) stay out of it.
#
# Expects KADE_COM_SOURCES: the freestanding sources of the logic and the
# platform's base.

set(KADE_COM_DIR ${CMAKE_BINARY_DIR}/dos)
set(KADE_COM_FLAGS
  -std=c++17 -m16 -march=i386 -Oz -ffreestanding -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-pic -fno-pie
  -fno-stack-protector -fomit-frame-pointer -mregparm=3 -mpreferred-stack-boundary=2 -ffunction-sections
  -fdata-sections -nostdlib -Wall -Wextra -I${CMAKE_SOURCE_DIR})

# Can this machine make 16-bit code? A probe compile and link. Compilers
# before GCC 12 have no -Oz: -Os is nearly as small.
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-Oz KADE_COM_HAS_OZ)
if(NOT KADE_COM_HAS_OZ)
  list(TRANSFORM KADE_COM_FLAGS REPLACE "^-Oz$" "-Os")
endif()
set(probe_dir ${CMAKE_BINARY_DIR}/CMakeFiles/kad_com_probe)
file(MAKE_DIRECTORY ${probe_dir})
file(WRITE ${probe_dir}/probe.cc "extern \"C\" void _start() { for (;;) {} }\n")
execute_process(
  COMMAND ${CMAKE_CXX_COMPILER} ${KADE_COM_FLAGS} -c probe.cc -o probe.o
  WORKING_DIRECTORY ${probe_dir}
  RESULT_VARIABLE compile_result OUTPUT_QUIET ERROR_QUIET)
execute_process(
  COMMAND ${CMAKE_LINKER} -m elf_i386 -Ttext=0x100 -e _start -o probe.elf probe.o
  WORKING_DIRECTORY ${probe_dir}
  RESULT_VARIABLE link_result OUTPUT_QUIET ERROR_QUIET)
if(NOT compile_result EQUAL 0 OR NOT link_result EQUAL 0 OR NOT CMAKE_OBJCOPY OR NOT CMAKE_NM)
  message(STATUS "KAD.COM: this toolchain cannot make 16-bit code; not built")
  return()
endif()

# Newer binutils warn about the one read-write-execute segment that a .COM is.
execute_process(COMMAND ${CMAKE_LINKER} --help OUTPUT_VARIABLE linker_help ERROR_QUIET)
set(com_link_flags -m elf_i386 --gc-sections)
if(linker_help MATCHES "--no-warn-rwx-segments")
  list(APPEND com_link_flags --no-warn-rwx-segments)
endif()

kade_compile_objects(com_objects ${KADE_COM_DIR}/obj "" KAD.COM ${CMAKE_SOURCE_DIR}
  FLAGS ${KADE_COM_FLAGS}
  SOURCES ${KADE_COM_SOURCES}
          platform/dos/dos_services.cc platform/dos/int21_com.cc platform/dos/near_heap.cc
          programs/com_main.cc platform/dos/com_start.S)

set(com_script ${CMAKE_SOURCE_DIR}/platform/dos/com.ld)
add_custom_command(
  OUTPUT ${KADE_COM_DIR}/KAD.COM ${KADE_COM_DIR}/figures.txt
  COMMAND ${CMAKE_LINKER} ${com_link_flags} -T ${com_script} -o ${KADE_COM_DIR}/KAD.ELF
          ${com_objects}
  COMMAND ${CMAKE_OBJCOPY} -O binary ${KADE_COM_DIR}/KAD.ELF ${KADE_COM_DIR}/KAD.COM
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DELF=${KADE_COM_DIR}/KAD.ELF
          -DCOM=${KADE_COM_DIR}/KAD.COM -DFIGURES=${KADE_COM_DIR}/figures.txt
          -P ${CMAKE_SOURCE_DIR}/platform/dos/com_report.cmake
  DEPENDS ${com_objects} ${com_script} ${CMAKE_SOURCE_DIR}/platform/dos/com_report.cmake
  COMMENT "Linking KAD.COM"
  VERBATIM)
add_custom_target(kad_com ALL DEPENDS ${KADE_COM_DIR}/KAD.COM)
