# The front end compiled into the program: every file of a built front-end folder becomes a path, a
# MIME type and its bytes in generated C++. The build makes that folder, ui/dist, from ui/'s sources
# (cmake/build_page.cmake) and builds it again only when a source or the lock file is newer than it.
# VEXO_UI_DIST embeds another built folder instead, such as the tests' stand-in page.
set(VEXO_UI_DIST "" CACHE PATH
    "A built front-end folder to embed instead of the one the build makes from ui/ (e.g. tests/shell/fixtures/page)")

if(VEXO_UI_DIST)
  if(NOT EXISTS "${VEXO_UI_DIST}/index.html")
    message(FATAL_ERROR "VEXO_UI_DIST=${VEXO_UI_DIST} holds no index.html")
  endif()
  set(page_dir "${VEXO_UI_DIST}")
  message(STATUS "Embedding the front end from ${page_dir}")
  file(GLOB_RECURSE page_inputs CONFIGURE_DEPENDS "${page_dir}/*")
else()
  set(ui_dir "${CMAKE_SOURCE_DIR}/ui")
  set(page_dir "${ui_dir}/dist")
  file(GLOB_RECURSE ui_sources CONFIGURE_DEPENDS "${ui_dir}/src/*" "${ui_dir}/public/*")
  list(APPEND ui_sources "${ui_dir}/index.html" "${ui_dir}/package.json" "${ui_dir}/package-lock.json"
       "${ui_dir}/vite.config.ts" "${ui_dir}/tsconfig.json")
  # The front end's build rewrites index.html each time, so it stands for the whole folder.
  add_custom_command(
    OUTPUT "${page_dir}/index.html"
    COMMAND "${CMAKE_COMMAND}" "-DUI_DIR=${ui_dir}" -P "${CMAKE_SOURCE_DIR}/cmake/build_page.cmake"
    DEPENDS ${ui_sources} "${CMAKE_SOURCE_DIR}/cmake/build_page.cmake"
    COMMENT "Building the front end in ui/"
    USES_TERMINAL
    VERBATIM)
  set(page_inputs "${page_dir}/index.html")
endif()

set(page_assets_cpp "${CMAKE_BINARY_DIR}/generated/page_assets.cpp")
add_custom_command(
  OUTPUT "${page_assets_cpp}"
  COMMAND "${CMAKE_COMMAND}" "-DPAGE_DIR=${page_dir}" "-DOUT=${page_assets_cpp}" -P
          "${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake"
  DEPENDS ${page_inputs} "${CMAKE_SOURCE_DIR}/cmake/embed_page.cmake"
  COMMENT "Embedding the front end from ${page_dir}"
  VERBATIM)
add_library(vexo_page_assets STATIC "${page_assets_cpp}")
target_link_libraries(vexo_page_assets PUBLIC vexo_shell)
target_compile_options(vexo_page_assets PRIVATE ${VEXO_WARNINGS})
set_target_properties(vexo_page_assets PROPERTIES UNITY_BUILD OFF)
