# The oldest versions the package and the set-up ask for are the ones the build takes (docs/facts.json, "build"):
#   cmake -P cmake/check_build_floors.cmake
cmake_minimum_required(VERSION 3.25)
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/documents.cmake)
read_facts(${root}/docs/facts.json)
set(asked_for
  "debian/control|cmake (>= ${build.cmake})"
  "debian/control|libboost-json-dev (>= ${build.boost}) | libboost-json${build.boost}-dev"
  "debian/control|libcurl4-openssl-dev (>= ${build.libcurl})"
  "debian/control|libssl-dev (>= ${build.openssl})"
  "debian/rules|$$libcurl (>= ${build.libcurl})"
  "scripts/install-deps|oldest_boost=${build.boost}"
  "scripts/install-deps|(g++ ${build.gxx} or clang ${build.clang}, or newer), CMake ${build.cmake}"
  "scripts/install-deps|libcurl ${build.libcurl} or newer"
  "scripts/install-deps|OpenSSL ${build.openssl} or newer")
set(missing "")
foreach(entry IN LISTS asked_for)
  string(FIND "${entry}" "|" bar)
  string(SUBSTRING "${entry}" 0 ${bar} file)
  math(EXPR start "${bar} + 1")
  string(SUBSTRING "${entry}" ${start} -1 wanted)
  file(READ ${root}/${file} text)
  string(FIND "${text}" "${wanted}" at)
  if(at EQUAL -1)
    string(APPEND missing "\n  ${file} does not say: ${wanted}")
  endif()
endforeach()
if(missing)
  message(FATAL_ERROR "not the oldest versions docs/facts.json gives:${missing}")
endif()
