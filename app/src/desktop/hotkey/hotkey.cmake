# The system-wide hotkey: its configuration, registration, commands and press handler.
target_sources(tamberlo_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey.cpp
  ${CMAKE_CURRENT_LIST_DIR}/hotkey_handler.cpp)

if(TAMBERLO_TESTS)
  # A binary of its own: it installs the process logger with the hotkey's records at info level.
  add_executable(hotkey_tests ${CMAKE_SOURCE_DIR}/tests/native/hotkey_test.cpp)
  target_link_libraries(hotkey_tests PRIVATE tamberlo_lib GTest::gtest_main)
  gtest_discover_tests(hotkey_tests DISCOVERY_TIMEOUT 30)
endif()
