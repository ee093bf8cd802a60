# The version is set once, in project(VERSION); the files that cannot include a header must
# name the same one: the newest release of the AppStream metadata, the man pages' title lines
# and the newest Debian changelog entry.
#   cmake -DROOT=<source dir> -DVERSION=<project version> -P version_check.cmake
set(failed "")
function(expect_version what text pattern)
  string(REGEX MATCH "${pattern}" found "${text}")
  if(NOT found OR NOT CMAKE_MATCH_1 STREQUAL VERSION)
    set(failed "${failed}${what}: '${CMAKE_MATCH_1}', not ${VERSION}\n" PARENT_SCOPE)
  endif()
endfunction()

file(READ ${ROOT}/data/org.pyrolark.pyrolark.metainfo.xml metainfo)
expect_version("metainfo newest release" "${metainfo}" "<release version=\"([^\"]*)\"")
foreach(page pyrolark.1 pyrolark-exporter.1)
  file(READ ${ROOT}/data/${page} man)
  expect_version("${page} title" "${man}" "^\\.TH [^\n]* \"pyrolark ([^\"]*)\"")
  string(REGEX MATCHALL "pyrolark(-exporter)? [0-9]+\\.[0-9]+[.0-9]*" named "${man}")
  foreach(n ${named})
    expect_version("${page} text" "${n}" " (.*)$")
  endforeach()
endforeach()
file(READ ${ROOT}/debian/changelog changelog)
expect_version("debian/changelog" "${changelog}" "^pyrolark \\(([^)]*)\\)")
if(failed)
  message(FATAL_ERROR "${failed}")
endif()
message(STATUS "metainfo, man pages and changelog name version ${VERSION}")
