# weft_embed(<out_cpp> NAMESPACE <ns> FILES <symbol>=<path> ...)
#
# Generates <out_cpp> at build time. Each file becomes
#   namespace <ns> { extern const std::string_view <symbol>; }
# holding the file's bytes exactly (a trailing NUL follows the view but is not part of it).
set(WEFT_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/embed_file.cmake)

function(weft_embed out_cpp)
  cmake_parse_arguments(ARG "" "NAMESPACE" "FILES" ${ARGN})
  set(pairs "")
  set(deps "")
  foreach(entry IN LISTS ARG_FILES)
    string(FIND "${entry}" "=" eq)
    string(SUBSTRING "${entry}" 0 ${eq} symbol)
    math(EXPR rest "${eq} + 1")
    string(SUBSTRING "${entry}" ${rest} -1 path)
    if(NOT IS_ABSOLUTE "${path}")
      set(path "${CMAKE_CURRENT_SOURCE_DIR}/${path}")
    endif()
    list(APPEND pairs "${symbol}=${path}")
    list(APPEND deps "${path}")
  endforeach()
  string(REPLACE ";" "|" pairs_arg "${pairs}")
  add_custom_command(
    OUTPUT ${out_cpp}
    COMMAND ${CMAKE_COMMAND} -DOUT=${out_cpp} -DNAMESPACE=${ARG_NAMESPACE} "-DPAIRS=${pairs_arg}" -P ${WEFT_EMBED_SCRIPT}
    DEPENDS ${deps} ${WEFT_EMBED_SCRIPT}
    COMMENT "Embedding ${out_cpp}"
    VERBATIM)
endfunction()
