# Installation: the program, its desktop entry and its icons in the hicolor
# theme. `cmake --install <build> [--prefix <dir>]`; the component "desktop"
# holds everything but the program itself.
include(GNUInstallDirs)

if(TARGET glimmerkite)
  install(TARGETS glimmerkite RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT program)
endif()

set(_gk_icon_dir ${CMAKE_SOURCE_DIR}/app/icons)
set(_gk_hicolor ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
foreach(_size 16 32 48 64 128)
  install(FILES ${_gk_icon_dir}/${_size}x${_size}.png
          DESTINATION ${_gk_hicolor}/${_size}x${_size}/apps RENAME glimmerkite.png COMPONENT desktop)
endforeach()
install(FILES ${_gk_icon_dir}/128x128@2x.png
        DESTINATION ${_gk_hicolor}/256x256/apps RENAME glimmerkite.png COMPONENT desktop)
install(FILES ${_gk_icon_dir}/icon.svg
        DESTINATION ${_gk_hicolor}/scalable/apps RENAME glimmerkite.svg COMPONENT desktop)

# The entry starts the installed program by its full path, so it works under
# any prefix, also one outside PATH. The prefix is only known at install time
# (`cmake --install <build> --prefix <dir>` may change it), so the entry is
# written then, by install_desktop_entry.cmake.
install(CODE "
  set(GK_DESKTOP_TEMPLATE [==[${CMAKE_CURRENT_LIST_DIR}/glimmerkite.desktop.in]==])
  set(GK_DESKTOP_OUTPUT [==[${CMAKE_BINARY_DIR}/glimmerkite.desktop]==])
  set(GK_INSTALL_BINDIR [==[${CMAKE_INSTALL_BINDIR}]==])
  set(GK_INSTALL_APPLICATIONSDIR [==[${CMAKE_INSTALL_DATADIR}/applications]==])
" COMPONENT desktop)
install(SCRIPT ${CMAKE_CURRENT_LIST_DIR}/install_desktop_entry.cmake COMPONENT desktop)
