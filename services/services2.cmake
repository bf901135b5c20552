# The second half of the engine services: system utilities, web agent, UI sounds,
# WAV reader and speech.
target_sources(vp_services PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/wav_reader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ui_sound.cpp
  ${CMAKE_CURRENT_LIST_DIR}/web_agent.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sys_util.cpp)
target_link_libraries(vp_services PUBLIC vp_platform_audio vp_platform_net vp_platform_system vp_platform_speech)
