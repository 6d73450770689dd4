# The front end compiled into the program: every file of a built front-end folder becomes a path, a
# MIME type and its bytes in generated C++. The folder is ui/dist once the front end has been built
# (npm run build in ui/); until then a small page committed with the tests stands in for it.
set(VEXO_UI_DIST "" CACHE PATH "Built front-end folder to embed (default: ui/dist)")

set(default_dist "${CMAKE_SOURCE_DIR}/ui/dist")
# Listed even while it is missing, so the build configures again once the front end is built.
file(GLOB_RECURSE default_dist_files CONFIGURE_DEPENDS "${default_dist}/*")
if(VEXO_UI_DIST)
  if(NOT EXISTS "${VEXO_UI_DIST}/index.html")
    message(FATAL_ERROR "VEXO_UI_DIST=${VEXO_UI_DIST} holds no index.html")
  endif()
  set(page_dir "${VEXO_UI_DIST}")
elseif(EXISTS "${default_dist}/index.html")
  set(page_dir "${default_dist}")
else()
  set(page_dir "${CMAKE_SOURCE_DIR}/tests/shell/fixtures/page")
  message(STATUS "ui/dist is not built: embedding the stand-in page ${page_dir}")
endif()

file(GLOB_RECURSE page_files CONFIGURE_DEPENDS "${page_dir}/*")
set(page_assets_cpp "${CMAKE_BINARY_DIR}/generated/page_assets.cpp")
add_custom_command(
  OUTPUT "${page_assets_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DPAGE_DIR=${page_dir}" "-DOUT=${page_assets_cpp}" -P
          "${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake"
  DEPENDS ${page_files} "${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake"
  COMMENT "Embedding the front end from ${page_dir}"
  VERBATIM)
add_library(vexo_page_assets STATIC "${page_assets_cpp}")
target_link_libraries(vexo_page_assets PUBLIC vexo_shell)
target_compile_options(vexo_page_assets PRIVATE ${VEXO_WARNINGS})
set_target_properties(vexo_page_assets PROPERTIES UNITY_BUILD OFF)
