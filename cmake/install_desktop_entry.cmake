# Run by `cmake --install`: writes the desktop entry for the prefix of this
# install and installs it. Set beforehand (install.cmake): GK_DESKTOP_TEMPLATE,
# GK_DESKTOP_OUTPUT, GK_INSTALL_BINDIR and GK_INSTALL_APPLICATIONSDIR (each
# relative to the prefix unless absolute).
foreach(_dir GK_INSTALL_BINDIR GK_INSTALL_APPLICATIONSDIR)
  if(NOT IS_ABSOLUTE "${${_dir}}")
    set(${_dir} "${CMAKE_INSTALL_PREFIX}/${${_dir}}")
  endif()
endforeach()

# The Exec key: the program's full path, quoted when it holds a character
# that the key reserves (quote, backquote, dollar and backslash then escaped
# by a backslash); then backslashes doubled for the key's string escapes and
# per cent signs doubled for its field codes.
set(GK_DESKTOP_EXEC "${GK_INSTALL_BINDIR}/glimmerkite")
if(GK_DESKTOP_EXEC MATCHES "[\n\r]")
  message(FATAL_ERROR "The install prefix holds a line break: ${CMAKE_INSTALL_PREFIX}")
endif()
if(GK_DESKTOP_EXEC MATCHES "[ \t\"'\\\\><~|&;$*?#()`]")
  string(REPLACE "\\" "\\\\" GK_DESKTOP_EXEC "${GK_DESKTOP_EXEC}")
  foreach(_c "\"" "`" "$")
    string(REPLACE "${_c}" "\\${_c}" GK_DESKTOP_EXEC "${GK_DESKTOP_EXEC}")
  endforeach()
  set(GK_DESKTOP_EXEC "\"${GK_DESKTOP_EXEC}\"")
endif()
string(REPLACE "\\" "\\\\" GK_DESKTOP_EXEC "${GK_DESKTOP_EXEC}")
string(REPLACE "%" "%%" GK_DESKTOP_EXEC "${GK_DESKTOP_EXEC}")
string(REPLACE "\t" "\\t" GK_DESKTOP_EXEC "${GK_DESKTOP_EXEC}")

configure_file("${GK_DESKTOP_TEMPLATE}" "${GK_DESKTOP_OUTPUT}" @ONLY)
file(INSTALL DESTINATION "${GK_INSTALL_APPLICATIONSDIR}" TYPE FILE FILES "${GK_DESKTOP_OUTPUT}")
