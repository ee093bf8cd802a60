# Fails when a source of an X-free library reaches an X header, directly or through another
# header: the compiler lists every header a source includes, and none may be under X11/.
#   cmake -DCXX=... -DROOT=... -DSOURCES="a.cpp;b.cpp" -P x_free_check.cmake
set(bad "")
foreach(src ${SOURCES})
  execute_process(COMMAND ${CXX} -std=c++20 -I${ROOT} -M ${src}
                  OUTPUT_VARIABLE deps ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${src}: cannot list its headers: ${err}")
  endif()
  string(REGEX MATCHALL "[^ \\\n]*/X11/[^ \\\n]*" x_headers "${deps}")
  if(x_headers)
    list(GET x_headers 0 first)
    string(APPEND bad "${src} includes ${first}\n")
  endif()
endforeach()
if(bad)
  message(FATAL_ERROR "X headers in an X-free library:\n${bad}")
endif()
list(LENGTH SOURCES n)
message(STATUS "${n} sources of the X-free libraries include no X header")
