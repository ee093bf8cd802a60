# The layers, enforced by the compiler. Each library compiles against an include root of its
# own: links, in the build tree, to its folder and to the folders of the libraries it links
# (directly or through them). `#include "monitor/monitor.h"` keeps its spelling, and a header
# of a library not linked is simply not there, so an include against the arrows fails to build.
# A library that links no X library also gets, ahead of the system's, an X11/ and xcb/ whose
# every header is an #error: the X-free rule is a build failure too.

# The pyro_ libraries `target` links, directly or through the ones it links.
function(pyro_link_closure target out)
  set(seen "")
  set(todo ${target})
  while(todo)
    list(POP_FRONT todo t)
    get_target_property(links ${t} LINK_LIBRARIES)
    if(NOT links)
      continue()
    endif()
    foreach(l ${links})
      if(NOT TARGET ${l} OR NOT l MATCHES "^pyro_" OR l IN_LIST seen)
        continue()
      endif()
      get_target_property(type ${l} TYPE)
      if(NOT type STREQUAL "INTERFACE_LIBRARY")  # generated headers: no folder of their own
        list(APPEND seen ${l})
        list(APPEND todo ${l})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# Headers named like every X11 and xcb header there is, each failing the build.
function(pyro_x_poison_root out)
  set(root ${PROJECT_BINARY_DIR}/layers/x-free)
  file(GLOB_RECURSE headers RELATIVE ${X11_INCLUDE_DIR}
       ${X11_INCLUDE_DIR}/X11/*.h ${X11_INCLUDE_DIR}/xcb/*.h)
  foreach(h ${headers})
    if(NOT EXISTS ${root}/${h})
      file(WRITE ${root}/${h} "#error \"an X header in a library that links no X: ${h}\"\n")
    endif()
  endforeach()
  set(${out} ${root} PARENT_SCOPE)
endfunction()

# Gives each target its include root. Targets whose folders lie in another's share nothing but
# the links: app/session is reached through app/ where app is linked, and alone where not.
function(pyro_layers)
  pyro_x_poison_root(x_free_root)
  foreach(target ${ARGN})
    pyro_link_closure(${target} closure)
    set(folders "")
    foreach(t ${target} ${closure})
      get_target_property(dir ${t} SOURCE_DIR)
      file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${dir})
      list(APPEND folders ${folder})
    endforeach()
    list(REMOVE_DUPLICATES folders)
    list(SORT folders)  # a folder before the folders inside it

    set(root ${PROJECT_BINARY_DIR}/layers/${target})
    file(REMOVE_RECURSE ${root})
    set(linked "")
    foreach(folder ${folders})
      set(inside FALSE)
      foreach(l ${linked})
        string(FIND "${folder}/" "${l}/" at)
        if(at EQUAL 0)
          set(inside TRUE)
        endif()
      endforeach()
      if(inside)
        continue()
      endif()
      get_filename_component(parent ${root}/${folder} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${folder} ${root}/${folder} SYMBOLIC)
      list(APPEND linked ${folder})
    endforeach()
    target_include_directories(${target} PRIVATE ${root})

    if(NOT pyro_render IN_LIST closure AND NOT target STREQUAL pyro_render)
      target_include_directories(${target} BEFORE PRIVATE ${x_free_root})
    endif()
  endforeach()
endfunction()
