# Prints the size of KAD.COM, the room that its segment leaves for the heap
# and what the program keeps while TIRVA runs (the PSP, the image, .bss and
# the stack, up to where the heap begins; the environment block handed to
# TIRVA comes on top). Run by the KAD.COM build with NM, ELF, COM and FIGURES
# set.
execute_process(COMMAND ${NM} ${ELF} OUTPUT_VARIABLE symbols RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cannot read the symbols of ${ELF}")
endif()
foreach(name comHeapStart comStartOnlyEnd comHeapEnd)
  if(NOT symbols MATCHES "([0-9a-fA-F]+) [A-Za-z] ${name}\n")
    message(FATAL_ERROR "${ELF} has no ${name}")
  endif()
  math(EXPR ${name} "0x${CMAKE_MATCH_1}")
endforeach()
file(SIZE ${COM} size)
math(EXPR room "${comHeapEnd} - ${comHeapStart}")
math(EXPR startOnly "${comStartOnlyEnd} - ${comHeapStart}")
message(STATUS "KAD.COM: ${size} bytes; room for the heap: ${room} bytes "
               "(${startOnly} of them start-only code); kept while TIRVA runs: "
               "${comHeapStart} bytes and the environment block")
# The same figures for the documents: the DOS archive's KADE.DOC states them
# (dist/make-dist), the tests hold the README's to them.
file(WRITE ${FIGURES} "heap-room ${room}\nkept-while-tirva ${comHeapStart}\n")
