# kade_compile_objects(OUT DIR PREFIX PURPOSE BASE FLAGS... SOURCES ...): one
# custom command per source that compiles it with the host compiler and
# FLAGS (for the programs that CMake's own targets cannot build: KAD.COM,
# KADE.EXE, the tests' 32-bit LX loader) into DIR/PREFIX<path>.o, with its
# header dependencies; the objects go to the list OUT. Relative sources are
# taken from BASE; PURPOSE names the program in the build's messages.
function(kade_compile_objects out dir prefix purpose base)
  cmake_parse_arguments(PARSE_ARGV 5 arg "" "" "FLAGS;SOURCES")
  file(MAKE_DIRECTORY ${dir})
  set(objects)
  foreach(source IN LISTS arg_SOURCES)
    get_filename_component(source ${source} ABSOLUTE BASE_DIR ${base})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${source})
    string(REPLACE "/" "_" object ${rel})
    set(object ${dir}/${prefix}${object}.o)
    add_custom_command(
      OUTPUT ${object}
      COMMAND ${CMAKE_CXX_COMPILER} ${arg_FLAGS} -MD -MF ${object}.d -c ${source} -o ${object}
      DEPENDS ${source} ${CMAKE_CURRENT_LIST_FILE}
      DEPFILE ${object}.d
      COMMENT "Compiling ${rel} for ${purpose}"
      VERBATIM)
    list(APPEND objects ${object})
  endforeach()
  set(${out} ${objects} PARENT_SCOPE)
endfunction()
