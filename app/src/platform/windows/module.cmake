# The window operations work on Qt widgets and their native X11 windows.
target_link_libraries(gk_platform_windows PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets PkgConfig::XCB)
