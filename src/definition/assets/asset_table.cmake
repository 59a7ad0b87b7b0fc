# weft_asset_table(<target> DIST_DIR <dir> NAMESPACE <ns> SYMBOL <name>)
#
# Makes the static library <target> whose generated source defines
#   const std::span<const weft::AssetTable::Entry> <ns>::<name>;
# with one entry per file under <dir>, keyed "/" + the file's relative path and holding the file
# Brotli-compressed. The files are read at build time only; adding or removing one re-runs CMake.
function(weft_asset_table target)
  cmake_parse_arguments(ARG "" "DIST_DIR;NAMESPACE;SYMBOL" "" ${ARGN})
  if(NOT ARG_DIST_DIR OR NOT ARG_NAMESPACE OR NOT ARG_SYMBOL)
    message(FATAL_ERROR "weft_asset_table(${target}) needs DIST_DIR, NAMESPACE and SYMBOL")
  endif()
  get_filename_component(dist "${ARG_DIST_DIR}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
  file(GLOB_RECURSE files CONFIGURE_DEPENDS "${dist}/*")
  set(out "${CMAKE_CURRENT_BINARY_DIR}/${target}_entries.cpp")
  add_custom_command(
    OUTPUT ${out}
    COMMAND weft_asset_pack ${dist} ${ARG_NAMESPACE} ${ARG_SYMBOL} ${out}
    DEPENDS weft_asset_pack ${files}
    COMMENT "Compressing the assets of ${dist}"
    VERBATIM)
  add_library(${target} STATIC ${out})
  target_link_libraries(${target} PUBLIC weft_assets)
endfunction()
