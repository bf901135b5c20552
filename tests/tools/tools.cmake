# Included by vp_collect_tools (cmake/vp.cmake) once every tool is defined.
# Every program of tools/ answered as a user calls it: --help, -h, an unknown
# option and a missing file, plus the cases of single tools (sources of bad input).
vp_add_test(tool_table_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/tool_table_test.cpp LABELS unit TIMEOUT 300)
if(TARGET tool_table_tests AND VP_TOOL_TARGETS)
  add_dependencies(tool_table_tests ${VP_TOOL_TARGETS})
  foreach(_t IN LISTS VP_TOOL_TARGETS)
    string(MAKE_C_IDENTIFIER "${_t}" _id)
    target_compile_definitions(tool_table_tests PRIVATE VP_HAVE_TOOL_${_id}=1)
  endforeach()
endif()
