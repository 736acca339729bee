# cmake --build build --target dist: the release archives and the Debian
# package in build/dist/ (dist/make-dist):
#
#   kade105d.zip  the DOS program      KAD.COM, KADE.DOC, FILE_ID.DIZ, KADEMNT.BAT
#   kade105o.zip  the OS/2 program     KADE.EXE, KADE.DOC, FILE_ID.DIZ, KADEMNT.CMD
#   kade105w.zip  the Windows program  KADE.EXE, KADE.DOC, FILE_ID.DIZ, KADEMNT.CMD
#                 and in each, LICENSE and HISTORY
#   kade_1.05-1_amd64.deb  the Linux programs, their manual pages, the sample
#   SHA256SUMS    the sums of the four
#
# The OS/2 archive is made when build/os2/KADE.EXE is there: the dist target
# builds it first when the build has its target. The Windows archive takes
# kade.exe from KADE_WIN32_DIR (scripts/test: build-win/), or from build-win/
# in the source tree when the build has no KADE_WIN32_DIR. Either archive is
# left out, with the reason, when its program is missing.
#
# Included at the end of the top-level CMakeLists.txt, after every program's
# target.

if(KADE_SANITIZE)
  add_custom_target(dist
    COMMAND ${CMAKE_COMMAND} -E echo "dist: make the archives from a build without the sanitizers"
    COMMAND ${CMAKE_COMMAND} -E false)
  return()
endif()

# FILE_ID.DIZ and the maintenance batch file of each archive, with CR LF.
set(KADE_DIST_FILES ${CMAKE_BINARY_DIR}/dist-files)
set(dist_builds dos os2 win32)
set(dist_dos_program KAD)
set(dist_dos_file KAD.COM)
set(dist_dos_system DOS)
set(dist_dos_batch KADEMNT.BAT)
set(dist_dos_title "KAD v${KADE_VERSION} for DOS (KAD.COM: DOS 3.3+, 386)")
set(dist_dos_why_not_r [[
REM Each run is without /R. With /R, KAD hands the end of the run to TIRVA:
REM on DOS, TIRVA takes KAD's place and the errorlevel is TIRVA's (on OS/2
REM it is 0), so the ladders below would not see KAD's. This file starts
REM TIRVA itself instead.]])
set(dist_os2_program KADE)
set(dist_os2_file KADE.EXE)
set(dist_os2_system OS/2)
set(dist_os2_batch KADEMNT.CMD)
set(dist_os2_title "KADE v${KADE_VERSION} for OS/2 (KADE.EXE: OS/2 2.0+)")
set(dist_os2_why_not_r [[
REM Each run is without /R. With /R, KADE hands the end of the run to TIRVA:
REM on OS/2, KADE waits for TIRVA and then ends with errorlevel 0 (on DOS the
REM errorlevel is TIRVA's), so the ladders below would not see KADE's. This
REM file starts TIRVA itself instead.]])
set(dist_win32_program KADE)
set(dist_win32_file KADE.EXE)
set(dist_win32_system Windows)
set(dist_win32_batch KADEMNT.CMD)
set(dist_win32_title "KADE v${KADE_VERSION} for Windows (KADE.EXE, 64-bit)")
set(dist_win32_why_not_r [[
REM Each run is without /R: TIRVA is a DOS or OS/2 program, which Windows
REM cannot start. With /R, KADE shows "Executing TIRVA.EXE", cannot start it
REM and ends with its own errorlevel (10 or 11); the index is not rebuilt.
REM This file says when the index needs TIRVA, which then runs where DOS or
REM OS/2 programs run: on the board's own machine, or under DOSBox on this
REM one with the board's drives mounted as the board sees them.]])
# The step after a run that changed records: TIRVA, where it can run.
set(dist_index [[
ECHO KADEMNT: rebuilding the files index with TIRVA.
TIRVA]])
set(dist_dos_index "${dist_index}")
set(dist_os2_index "${dist_index}")
set(dist_win32_index [[
REM Windows cannot start TIRVA: run it on the board's machine, or under
REM DOSBox on this one with the board's drives mounted as the board sees
REM them (C: as C:, and so on) and TIRVA started from the board's directory.
ECHO KADEMNT: records were changed: run TIRVA under DOS or OS/2 (or DOSBox).]])
# The advice after errorlevel 2.
set(dist_dos_no_memory [[
REM 2: KAD's own 64 KB holds the transfer buffer (2 KB for each /B step;
REM these runs take the default, /B2), the table of the areas of the run and
REM their download paths. A smaller /B frees 2 KB at most; with many areas,
REM what frees more is fewer areas in each run: name them instead of /A and
REM run once for each group (KAD *.* /C /Q 1 2 3 ... 99).]])
set(dist_os2_no_memory [[
REM 2: not enough memory: close other programs and run this file again.]])
set(dist_win32_no_memory "${dist_os2_no_memory}")
foreach(build ${dist_builds})
  set(DIZ_TITLE "${dist_${build}_title}")
  set(KADEMNT_NAME ${dist_${build}_batch})
  set(KADEMNT_PROGRAM ${dist_${build}_program})
  set(KADEMNT_SYSTEM ${dist_${build}_system})
  set(KADEMNT_FILE ${dist_${build}_file})
  string(REPLACE "\n" "\r\n" KADEMNT_WHY_NOT_R "${dist_${build}_why_not_r}")
  string(REPLACE "\n" "\r\n" KADEMNT_INDEX "${dist_${build}_index}")
  string(REPLACE "\n" "\r\n" KADEMNT_NO_MEMORY "${dist_${build}_no_memory}")
  file(REMOVE_RECURSE ${KADE_DIST_FILES}/${build})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/FILE_ID.DIZ.in ${KADE_DIST_FILES}/${build}/FILE_ID.DIZ
                 @ONLY NEWLINE_STYLE CRLF)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/KADEMNT.in ${KADE_DIST_FILES}/${build}/${KADEMNT_NAME}
                 @ONLY NEWLINE_STYLE CRLF)
endforeach()

set(dist_os2_exe ${CMAKE_BINARY_DIR}/os2/KADE.EXE)
if(KADE_WIN32_DIR)
  set(dist_win32_exe ${KADE_WIN32_DIR}/kade.exe)
else()
  set(dist_win32_exe ${CMAKE_SOURCE_DIR}/build-win/kade.exe)
endif()

add_custom_target(dist
  COMMAND ${CMAKE_SOURCE_DIR}/dist/make-dist ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
          ${KADE_DIST_FILES} ${CMAKE_BINARY_DIR}/dist ${KADE_VERSION}
          ${CMAKE_BINARY_DIR}/dos/KAD.COM ${dist_os2_exe} ${dist_win32_exe}
  COMMENT "Making the release archives and the Debian package in ${CMAKE_BINARY_DIR}/dist"
  VERBATIM)
add_dependencies(dist ${KADE_INSTALLED_PROGRAMS} manual_pages)
# KAD.COM and the OS/2 program, where this build makes them.
foreach(program kad_com kade_exe)
  if(TARGET ${program})
    add_dependencies(dist ${program})
  endif()
endforeach()
