# build/os2/KADE.EXE, the real 32-bit OS/2 program: the freestanding logic,
# the platform's base and the OS/2 services compiled as 32-bit code for any
# 386, with the entry of programs/os2_exe_main.cc, linked at 10000h with
# platform/os2/kade_exe.ld and made an LX program by the binder
# (buildtools/lx_binder.h), which imports the kernel calls from DOSCALLS by
# their ordinals and writes the module's description and version. The
# compiler is called directly, so the flags of the host build (sanitizers,
# optimisation, debug information) stay out of it. No libgcc and no C
# library: a helper call that the compiler might make shows up as an
# undefined symbol, and the binder refuses it by name.
#
# Expects KADE_OS2_EXE_SOURCES: the freestanding sources of the logic and the
# platform's base; and the binder's target kade-lx-bind.

set(KADE_OS2_EXE_DIR ${CMAKE_BINARY_DIR}/os2)
# The stack object: the logic's deepest call chain takes a few kilobytes.
set(KADE_OS2_EXE_STACK 65536)
# The module description of the non-resident name table, beside the module
# version that the header carries; both of the one version.
set(KADE_OS2_EXE_DESCRIPTION
    "kade ${KADE_VERSION} -- files database editor for Opus CBCS, OS/2 console program")
set(KADE_OS2_EXE_FLAGS
  -std=c++17 -m32 -march=i386 -Os -ffreestanding -fno-exceptions -fno-rtti
  -fno-threadsafe-statics -fno-asynchronous-unwind-tables -fno-unwind-tables -fno-pic -fno-pie
  -fno-stack-protector -fno-tree-loop-distribute-patterns -mpreferred-stack-boundary=2
  -ffunction-sections -fdata-sections -nostdlib -Wall -Wextra -I${CMAKE_SOURCE_DIR})
include(CheckCXXCompilerFlag)
check_cxx_compiler_flag(-fcf-protection=none KADE_OS2_HAS_CF_PROTECTION)
if(KADE_OS2_HAS_CF_PROTECTION)
  list(APPEND KADE_OS2_EXE_FLAGS -fcf-protection=none)  # no ENDBR32: a 386 has none
endif()

kade_compile_objects(os2_objects ${KADE_OS2_EXE_DIR}/obj "" KADE.EXE ${CMAKE_SOURCE_DIR}
  FLAGS ${KADE_OS2_EXE_FLAGS}
  SOURCES ${KADE_OS2_EXE_SOURCES}
          platform/os2/os2_services.cc platform/os2/os2_arguments.cc programs/os2_exe_main.cc)

set(os2_script ${CMAKE_SOURCE_DIR}/platform/os2/kade_exe.ld)
add_custom_command(
  OUTPUT ${KADE_OS2_EXE_DIR}/KADE.EXE
  COMMAND ${CMAKE_LINKER} -m elf_i386 -T ${os2_script} --emit-relocs --gc-sections
          --unresolved-symbols=ignore-all --build-id=none -o ${KADE_OS2_EXE_DIR}/KADE.ELF
          ${os2_objects}
  COMMAND $<TARGET_FILE:kade-lx-bind> --stack ${KADE_OS2_EXE_STACK} --name KADE
          --description ${KADE_OS2_EXE_DESCRIPTION} --version ${KADE_VERSION}
          ${KADE_OS2_EXE_DIR}/KADE.ELF ${KADE_OS2_EXE_DIR}/KADE.EXE
  DEPENDS ${os2_objects} ${os2_script} kade-lx-bind
  COMMENT "Linking and binding KADE.EXE"
  VERBATIM)
add_custom_target(kade_exe ALL DEPENDS ${KADE_OS2_EXE_DIR}/KADE.EXE)
