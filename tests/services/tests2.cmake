# Tests of the second half of the engine services.
vp_add_test(services2_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wav_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui_sound_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_agent_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sys_util_test.cpp
  LIBS vp_services
  LABELS unit)
