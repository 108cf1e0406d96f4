# The window operations work on Qt widgets and their native X11 windows; the
# monitors' exact sizes come from RandR.
pkg_check_modules(XCB_RANDR REQUIRED IMPORTED_TARGET xcb-randr)
target_link_libraries(gk_platform_windows PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets PkgConfig::XCB PkgConfig::XCB_RANDR)
