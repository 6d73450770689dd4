# The launcher for the window tests: the shipped program, except that its page may show images from
# loopback, where the development service serves the titles' art. Only the compile unit that holds the
# setting is its own; everything else is the objects and libraries of vexo-launcher. The linker takes
# the setting from the rig's own object and so never pulls the library's copy of that unit, which
# therefore stays a unit of its own defining nothing else (CMakeLists.txt keeps it out of unity batches).
set(VEXO_WINDOW_RIG_IMAGE_SOURCES "http://127.0.0.1:*")

add_executable(vexo-launcher-window-rig $<TARGET_OBJECTS:vexo_launcher_main> src/app/page_image_setting.cpp)
target_compile_options(vexo-launcher-window-rig PRIVATE ${VEXO_WARNINGS})
target_compile_definitions(vexo-launcher-window-rig PRIVATE
                           VEXO_PAGE_IMAGE_SOURCES="${VEXO_WINDOW_RIG_IMAGE_SOURCES}")
target_link_libraries(vexo-launcher-window-rig PRIVATE vexo_launcher_lib vexo_shell_gtk)
