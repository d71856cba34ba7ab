# Global-shortcut plug-in: passive key grabs on the X root window, on GDK's own connection.
pkg_check_modules(GLOBAL_SHORTCUT_X11 REQUIRED IMPORTED_TARGET x11)
target_sources(shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/global_shortcut.cpp)
target_link_libraries(shell PRIVATE PkgConfig::GLOBAL_SHORTCUT_X11)

if(TARGET shell_window_tests)
  # Another X client holding a combination, for the tests here and the end-to-end suite.
  add_executable(grab_key ${CMAKE_SOURCE_DIR}/tests/e2e/tools/grab-key.cpp)
  target_link_libraries(grab_key PRIVATE PkgConfig::GLOBAL_SHORTCUT_X11)
  set_target_properties(grab_key PROPERTIES OUTPUT_NAME grab-key RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

  # Real key events from xdotool against the X server: needs the display.
  target_sources(shell_window_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/global_shortcut_test.cpp)
  target_link_libraries(shell_window_tests PRIVATE PkgConfig::GLOBAL_SHORTCUT_X11)
  add_dependencies(shell_window_tests grab_key)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/native/global_shortcut_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    SHELL_TEST_GRAB_KEY="$<TARGET_FILE:grab_key>")
endif()
