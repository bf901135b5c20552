# Installs the package folder VP_PACKAGE (links into the source and build trees)
# into VP_PACKAGE_DEST as real files: every link is followed, so the installed
# package needs neither tree. Left out: hidden files (the build's stamp), the desktop entry and
# icon with its template (installed where the desktop looks for them) and the sounds' generator script.
file(GLOB_RECURSE _files FOLLOW_SYMLINKS LIST_DIRECTORIES false RELATIVE ${VP_PACKAGE} ${VP_PACKAGE}/*)
list(FILTER _files EXCLUDE REGEX "(^|/)\\.|^(desktop|icons)/|\\.py$|\\.desktop\\.in$")
list(SORT _files)
foreach(_f IN LISTS _files)
  get_filename_component(_dir ${_f} DIRECTORY)
  get_filename_component(_name ${_f} NAME)
  file(REAL_PATH ${VP_PACKAGE}/${_f} _real)
  file(INSTALL DESTINATION ${VP_PACKAGE_DEST}/${_dir} TYPE FILE FILES ${_real} RENAME ${_name})
endforeach()
