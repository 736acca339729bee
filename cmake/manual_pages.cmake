# cmake -P cmake/manual_pages.cmake: the manual pages as the build installs
# them, docs/*.1.in with the build's date (dist/source-date) in the date field
# of each .TH line and @KADE_VERSION@ replaced. A page is rewritten only when
# it changes.
#
#     cmake -DSOURCE=DIR -DOUT=DIR -DKADE_VERSION=V "-DPAGES=docs/a.1.in;..." -P manual_pages.cmake
execute_process(COMMAND ${SOURCE}/dist/source-date ${SOURCE}
                OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
  message(FATAL_ERROR "manual pages: dist/source-date gave no date")
endif()
# string(TIMESTAMP) formats SOURCE_DATE_EPOCH when it is set.
set(ENV{SOURCE_DATE_EPOCH} ${epoch})
string(TIMESTAMP KADE_DATE "%Y-%m-%d" UTC)
foreach(page ${PAGES})
  get_filename_component(name ${page} NAME_WLE)
  file(READ ${SOURCE}/${page} text)
  string(REGEX REPLACE "\n(\\.TH [^ ]+ [0-9]+ )\"[^\"]*\"" "\n\\1\"${KADE_DATE}\"" text "\n${text}")
  string(SUBSTRING "${text}" 1 -1 text)
  string(CONFIGURE "${text}" text @ONLY)
  set(target ${OUT}/${name})
  set(old "")
  if(EXISTS ${target})
    file(READ ${target} old)
  endif()
  if(NOT old STREQUAL text)
    file(WRITE ${target} "${text}")
  endif()
endforeach()
