# The system-wide hotkey: its configuration, registration, commands and press handler.
target_sources(tamberlo_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_handler.cpp)

if(TAMBERLO_TESTS)
  # A binary of its own: it installs the process logger with the hotkey's records at info level.
  add_native_tests(hotkey_tests LIBRARIES tamberlo_lib SOURCES ${CMAKE_SOURCE_DIR}/tests/native/hotkey_test.cpp)
endif()
