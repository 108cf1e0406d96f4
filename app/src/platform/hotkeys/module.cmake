# Global hotkeys: xcb key grabs on a connection of the service's own.
target_link_libraries(gk_platform_hotkeys PUBLIC Qt6::Core Qt6::Gui PkgConfig::XCB)
