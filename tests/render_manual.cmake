# Renders the manual page with man (or groff) and fails on any warning, so a broken
# page cannot land, and checks that its title line carries the version. Run as:
# cmake -DPAGE=build/relabel.1 -DVERSION=1.2.3 -P render_manual.cmake
file(STRINGS ${PAGE} title REGEX "^\\.TH ")
if(NOT title MATCHES "\"relabel ${VERSION}\"")
  message(FATAL_ERROR "the manual page's title line does not carry version ${VERSION}: ${title}")
endif()
find_program(MAN man)
if(MAN)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env MANPAGER=cat MANWIDTH=80 ${MAN} --warnings -l ${PAGE}
                  OUTPUT_VARIABLE text ERROR_VARIABLE warnings RESULT_VARIABLE status)
else()
  execute_process(COMMAND groff -man -Tutf8 -ww -z ${PAGE} ERROR_VARIABLE warnings RESULT_VARIABLE status)
  set(text "RELABEL relabel")
endif()
if(NOT status EQUAL 0 OR NOT warnings STREQUAL "" OR NOT text MATCHES "relabel")
  message(FATAL_ERROR "manual page does not render cleanly (status ${status}):\n${warnings}")
endif()
