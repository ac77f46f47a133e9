# Makes the documents from their sources in docs/src, with the facts of docs/facts.json:
#   cmake -P cmake/render_documents.cmake                      into the source tree (scripts/documents)
#   cmake -D CHECK_IN=DIR -P cmake/render_documents.cmake      into DIR, then fails where a document differs
# A document is edited in docs/src, never where it is made to.
cmake_minimum_required(VERSION 3.25)
get_filename_component(root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include(${CMAKE_CURRENT_LIST_DIR}/documents.cmake)
read_facts(${root}/docs/facts.json)

# Each source, and where its document goes.
set(documents "README.md=README.md" "limits.md=docs/limits.md" "development.md=docs/development.md" "speed.md=docs/speed.md")
set(stale "")
foreach(document IN LISTS documents)
  string(REPLACE "=" ";" document "${document}")
  list(GET document 0 source)
  list(GET document 1 target)
  if(DEFINED CHECK_IN)
    render_with_facts(${root}/docs/src/${source} ${CHECK_IN}/${target})
    execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${CHECK_IN}/${target} ${root}/${target}
                    RESULT_VARIABLE differs)
    if(differs)
      list(APPEND stale ${target})
    endif()
  else()
    render_with_facts(${root}/docs/src/${source} ${root}/${target})
  endif()
endforeach()
if(stale)
  list(JOIN stale ", " stale)
  message(FATAL_ERROR "${stale}: not what docs/src and docs/facts.json make. Edit the source in docs/src (or the "
                      "fact in docs/facts.json), then run scripts/documents; `diff -r ${CHECK_IN} .` shows how they differ.")
endif()
