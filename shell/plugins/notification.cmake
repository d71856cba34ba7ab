# Notification plug-in: libnotify over the session bus.
pkg_check_modules(LIBNOTIFY REQUIRED IMPORTED_TARGET libnotify)
target_sources(shell PRIVATE ${CMAKE_SOURCE_DIR}/shell/plugins/notification.cpp)
target_link_libraries(shell PRIVATE PkgConfig::LIBNOTIFY)

if(TARGET shell_tests)
  # A notification service for the tests: records what it is sent (also used by the end-to-end suite).
  pkg_check_modules(NOTIFICATION_TEST_GIO REQUIRED IMPORTED_TARGET gio-2.0 gio-unix-2.0)
  add_executable(notification_recorder ${CMAKE_SOURCE_DIR}/tests/e2e/tools/notification-recorder.cpp)
  target_link_libraries(notification_recorder PRIVATE PkgConfig::NOTIFICATION_TEST_GIO nlohmann_json::nlohmann_json)
  set_target_properties(notification_recorder PROPERTIES
    OUTPUT_NAME notification-recorder RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)

  target_sources(shell_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/notification_test.cpp)
  target_link_libraries(shell_tests PRIVATE PkgConfig::NOTIFICATION_TEST_GIO)
  add_dependencies(shell_tests notification_recorder)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/native/notification_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    SHELL_TEST_NOTIFICATION_RECORDER="$<TARGET_FILE:notification_recorder>"
    SHELL_TEST_PRIVATE_BUS_CONFIG="${CMAKE_SOURCE_DIR}/tests/e2e/tools/private-session-bus.conf")
endif()
