# The shell: windows with web views, the page schemes, the page bridge and the
# application handle. Qt's `emit`/`signals` keywords are off here because the
# core's EventSink has a method named emit.
target_link_libraries(gk_platform_shell PUBLIC Qt6::Core Qt6::Gui Qt6::Widgets Qt6::WebEngineCore
                      Qt6::WebEngineWidgets Qt6::WebChannel gk_platform_windows PkgConfig::XCB)
target_compile_definitions(gk_platform_shell PUBLIC QT_NO_KEYWORDS)
