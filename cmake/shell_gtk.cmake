# The windowed shell: GTK 3, WebKitGTK 4.1 and the notification-area icon (an item of our own that
# exports its menu with dbusmenu, or the indicator where no host is there). The programs link it, and
# the tray's tests under Xvfb; every test of the core runs on the headless shell.
pkg_check_modules(GTK3 REQUIRED IMPORTED_TARGET gtk+-3.0)
pkg_check_modules(WEBKITGTK REQUIRED IMPORTED_TARGET webkit2gtk-4.1)
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
pkg_check_modules(DBUSMENU REQUIRED IMPORTED_TARGET dbusmenu-glib-0.4)

file(GLOB shell_gtk_sources CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/shell/gtk/*.cpp")
add_library(vexo_shell_gtk STATIC ${shell_gtk_sources})
target_include_directories(vexo_shell_gtk PUBLIC "${CMAKE_SOURCE_DIR}/src")
target_compile_options(vexo_shell_gtk PRIVATE ${VEXO_WARNINGS})
target_link_libraries(vexo_shell_gtk PUBLIC vexo_shell vexo_page_assets PRIVATE PkgConfig::GTK3
                      PkgConfig::WEBKITGTK PkgConfig::APPINDICATOR PkgConfig::DBUSMENU)
