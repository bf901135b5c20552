# Install rules: `cmake --install <build> --prefix PREFIX` lays out
#   PREFIX/bin/vorelplayer                      the program
#   PREFIX/lib/vorelplayer/                     the effect plug-ins and their manifest "effects.json",
#                                               and the storage layer's media module libvp_storage_media.so
#   PREFIX/share/vorelplayer/                   the package folder (the build tree's package/, links followed)
#   PREFIX/share/applications/vorelplayer.desktop, PREFIX/share/icons/hicolor/...,
#   PREFIX/share/mime/packages/vorelplayer.xml  the desktop entry, the icon and the player's own file types,
#   PREFIX/share/metainfo/org.vorelplayer.VorelPlayer.metainfo.xml  its AppStream entry.
# Nothing is written into the build tree at install time.
# The program finds the first two folders from its own (platform/system/program_folders.h),
# so the paths below are fixed (the media module from the program's folder too:
# platform/storage/media_module.h). The tools are not installed: they run from the build tree.
if(NOT TARGET vorelplayer)
  return()
endif()
set(_vp_desktop ${PROJECT_SOURCE_DIR}/assets/desktop)
set(_vp_icon ${PROJECT_SOURCE_DIR}/assets/icons/vorelplayer.svg)
set(VP_ICON_SIZES 16 32 48 64 128 256)

# The icon's PNG sizes, drawn from the SVG at build time.
find_program(VP_RSVG_CONVERT rsvg-convert)
set(_vp_pngs)
foreach(_size IN LISTS VP_ICON_SIZES)
  set(_png ${PROJECT_BINARY_DIR}/icons/hicolor/${_size}x${_size}/apps/vorelplayer.png)
  if(VP_RSVG_CONVERT)
    set(_draw ${VP_RSVG_CONVERT} -w ${_size} -h ${_size} ${_vp_icon} -o ${_png})
  elseif(VP_FFMPEG)
    set(_draw ${VP_FFMPEG} -loglevel error -y -width ${_size} -height ${_size} -i ${_vp_icon} -frames:v 1 ${_png})
  else()
    message(STATUS "Neither rsvg-convert nor ffmpeg found: the icon is installed as SVG only")
    break()
  endif()
  add_custom_command(OUTPUT ${_png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/icons/hicolor/${_size}x${_size}/apps
    COMMAND ${_draw}
    DEPENDS ${_vp_icon}
    COMMENT "the ${_size} px icon")
  list(APPEND _vp_pngs ${_png})
endforeach()
add_custom_target(vp_icons ALL DEPENDS ${_vp_pngs})

# What the rules below install, built in one target (scripts/setup --desktop builds it).
add_custom_target(vp_installed)
add_dependencies(vp_installed vorelplayer vp_icons vp_storage_media)
get_property(_vp_effects GLOBAL PROPERTY VP_EFFECT_TARGETS)
if(_vp_effects)
  add_dependencies(vp_installed ${_vp_effects})
endif()

install(TARGETS vorelplayer RUNTIME DESTINATION bin)
install(TARGETS vp_storage_media LIBRARY DESTINATION lib/vorelplayer)
if(_vp_effects)
  install(TARGETS ${_vp_effects} LIBRARY DESTINATION lib/vorelplayer)
  install(FILES ${PROJECT_BINARY_DIR}/effects.json DESTINATION lib/vorelplayer)
endif()
if(TARGET vp_program_package)
  install(CODE "set(VP_PACKAGE \"${PROJECT_BINARY_DIR}/package\")
                set(VP_PACKAGE_DEST \"\${CMAKE_INSTALL_PREFIX}/share/vorelplayer\")"
          SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_package.cmake)
endif()
# The entry starts the installed program by its full path (the prefix is known at install time).
install(CODE "set(VP_DESKTOP_IN \"${_vp_desktop}/vorelplayer.desktop.in\")"
        SCRIPT ${PROJECT_SOURCE_DIR}/cmake/install_desktop.cmake)
install(FILES ${_vp_desktop}/vorelplayer.metainfo.xml DESTINATION share/metainfo
        RENAME org.vorelplayer.VorelPlayer.metainfo.xml)
install(FILES ${_vp_desktop}/vorelplayer-mime.xml DESTINATION share/mime/packages RENAME vorelplayer.xml)
install(FILES ${_vp_icon} DESTINATION share/icons/hicolor/scalable/apps)
if(_vp_pngs)
  install(DIRECTORY ${PROJECT_BINARY_DIR}/icons/hicolor DESTINATION share/icons)
endif()
