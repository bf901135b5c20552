# Install-time part of the desktop entry: the entry starts the installed program by its
# full path, known only now. Written straight to its place under the prefix (DESTDIR
# honoured), so the build tree is left as it was and two prefixes never share a file.
# In: VP_DESKTOP_IN (the entry's template), CMAKE_INSTALL_PREFIX.
set(_program "${CMAKE_INSTALL_PREFIX}/bin/vorelplayer")
# The Exec key's quoting (desktop entry specification, "The Exec key"): an argument with a
# reserved character goes in double quotes, inside which `"`, backquote, `$` and `\` take a
# backslash; a literal `%` is `%%`. The value is then a string of the entry, whose own
# escape turns each `\` into `\\`.
set(_exec "${_program}")
string(REPLACE "%" "%%" _exec "${_exec}")
if(_exec MATCHES "[] \t\n\"'\\\\><~|&;$*?#()`[]")
  string(REPLACE "\\" "\\\\" _exec "${_exec}")
  string(REPLACE "\"" "\\\"" _exec "${_exec}")
  string(REPLACE "`" "\\`" _exec "${_exec}")
  string(REPLACE "$" "\\$" _exec "${_exec}")
  set(_exec "\"${_exec}\"")
endif()
string(REPLACE "\\" "\\\\" _exec "${_exec}")
set(BIN "${_exec}")
set(_dest "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/vorelplayer.desktop")
message(STATUS "Installing: ${_dest}")
configure_file("${VP_DESKTOP_IN}" "${_dest}" @ONLY)
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${_dest}")
