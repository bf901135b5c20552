# Tests of the access lists; included from this folder's CMakeLists.txt, or
# from tests/library when platform/storage is not part of the build.
include_guard(GLOBAL)
if(TARGET vp_platform_storage)
  set(_vp_access_lists_lib vp_platform_storage)
elseif(TARGET vp_access_lists_local)
  set(_vp_access_lists_lib vp_access_lists_local)
else()
  return()
endif()
vp_add_test(access_lists_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/access_lists_test.cpp
  LIBS ${_vp_access_lists_lib} vp_platform_core)
