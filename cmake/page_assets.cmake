# The page files, Brotli-compressed at build time into a generated source of brelqadin_core.

set(PAGE_DIR ${CMAKE_SOURCE_DIR}/src/ui/page)
set(PAGE_FILES index.html app.js assets/brelq-icon.svg assets/brelqadin-icon.svg)
set(PAGE_ASSETS_CPP ${CMAKE_BINARY_DIR}/generated/page_assets_data.cpp)

add_executable(page_pack ${CMAKE_SOURCE_DIR}/src/ui/pack/page_pack.cpp)
target_link_libraries(page_pack PRIVATE PkgConfig::BROTLI)

list(TRANSFORM PAGE_FILES PREPEND ${PAGE_DIR}/ OUTPUT_VARIABLE PAGE_PATHS)
add_custom_command(
  OUTPUT ${PAGE_ASSETS_CPP}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated
  COMMAND page_pack ${PAGE_ASSETS_CPP} ${PAGE_DIR} ${PAGE_FILES}
  DEPENDS page_pack ${PAGE_PATHS}
  COMMENT "Compressing the page files"
  VERBATIM)
target_sources(brelqadin_core PRIVATE ${PAGE_ASSETS_CPP})
