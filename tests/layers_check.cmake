# Holds the build to the layers: compiles one include at a time with the include path of the
# library named, and fails unless what the arrows allow compiles and what they forbid does not.
#   cmake -DCXX=... -DWORK=<dir> -DINC_<library>="dir|dir|..." ... -P layers_check.cmake
# Each case: library, header, and whether it may be included there.
set(cases
  "pyro_posix|posix/terminal.h|yes"
  "pyro_posix|monitor/sensors.h|no"
  "pyro_monitor|monitor/forecast.h|yes"
  "pyro_monitor|posix/posix_io.h|yes"
  "pyro_monitor|app/options.h|no"
  "pyro_monitor|app/session/session.h|no"
  "pyro_monitor|io/metrics.h|no"
  "pyro_monitor|<X11/Xlib.h>|no"
  "pyro_io|io/png.h|yes"
  "pyro_io|monitor/monitor.h|no"
  "pyro_io|<X11/Xlib.h>|no"
  "pyro_io|<xcb/xcb.h>|no"
  "pyro_session|app/session/actions.h|yes"
  "pyro_session|app/window.h|no"
  "pyro_session|io/metrics.h|no"
  "pyro_session|<X11/Xlib.h>|no"
  "pyro_render|toolkit/render/draw.h|yes"
  "pyro_render|<X11/Xlib.h>|yes"
  "pyro_render|toolkit/widgets/widget.h|no"
  "pyro_render|monitor/monitor.h|no"
  "pyro_widgets|toolkit/widgets/graph.h|yes"
  "pyro_widgets|app/window.h|no"
  "pyro_widgets|monitor/monitor.h|no"
  "pyro_exporter|exporter/exporter.h|yes"
  "pyro_exporter|app/session/session.h|no"
  "pyro_exporter|toolkit/render/theme.h|no"
  "pyro_exporter|<X11/Xutil.h>|no"
  "pyro_app|app/window.h|yes"
  "pyro_app|app/session/actions.h|yes"
  "pyro_app|exporter/exporter.h|no")

set(failed "")
set(n 0)
foreach(c ${cases})
  string(REPLACE "|" ";" c "${c}")
  list(GET c 0 lib)
  list(GET c 1 header)
  list(GET c 2 allowed)
  if(NOT header MATCHES "^<")
    set(header "\"${header}\"")
  endif()
  set(probe ${WORK}/${lib}_${n}.cpp)
  file(WRITE ${probe} "#include ${header}\n")
  string(REPLACE "|" ";" dirs "${INC_${lib}}")
  set(flags "")
  foreach(d ${dirs})
    list(APPEND flags -I${d})
  endforeach()
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only ${flags} ${probe}
                  OUTPUT_QUIET ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(allowed STREQUAL "yes" AND NOT rc EQUAL 0)
    string(APPEND failed "${lib} cannot include ${header}:\n${err}\n")
  elseif(allowed STREQUAL "no" AND rc EQUAL 0)
    string(APPEND failed "${lib} includes ${header} against the layers\n")
  endif()
  math(EXPR n "${n} + 1")
endforeach()
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
message(STATUS "${n} includes: each allowed one compiles, each forbidden one fails")
