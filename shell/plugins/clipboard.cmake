# Clipboard plug-in: plain text on GTK's CLIPBOARD selection.
target_sources(shell PRIVATE ${CMAKE_SOURCE_DIR}/shell/plugins/clipboard.cpp)

if(TARGET shell_window_tests)
  # A round trip through the X server's selection needs a display.
  target_sources(shell_window_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/clipboard_test.cpp)
endif()
