# Tests of the second half of the engine services.
vp_add_test(services2_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/wav_reader_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ui_sound_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/web_agent_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/sys_util_test.cpp
  LIBS vp_services
  LABELS unit)
# The full-disk case on a tmpfs of its own (a private mount namespace).
if(TARGET services2_tests)
  add_test(NAME WebAgentFullDisk.OnATinyDisk
           COMMAND ${CMAKE_CURRENT_LIST_DIR}/full_disk.sh $<TARGET_FILE:services2_tests> "WebAgentFullDisk.*")
  set_tests_properties(WebAgentFullDisk.OnATinyDisk PROPERTIES LABELS unit TIMEOUT 60 SKIP_RETURN_CODE 77)
endif()
