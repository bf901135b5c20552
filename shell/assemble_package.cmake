# Gathers the program's package folder from links: the art-font tools' package
# (the source assets, the GUI's built files, the notepad's data) and the canvas
# tool layout's files beside the GUI's.
include(${ART_SCRIPT})
file(GLOB _canvas ${CANVAS_MEDIA}/*.layout ${CANVAS_MEDIA}/*.xml)
foreach(_f IN LISTS _canvas)
  get_filename_component(_n ${_f} NAME)
  file(CREATE_LINK ${_f} ${OUT}/res/gui/${_n} SYMBOLIC)
endforeach()
