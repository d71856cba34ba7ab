# URL-opening plug-in: xdg-open for http, https, mailto and tel URLs, started without a shell.
target_sources(shell PRIVATE ${CMAKE_SOURCE_DIR}/shell/plugins/opener.cpp)

if(TARGET shell_tests)
  target_sources(shell_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/opener_test.cpp)
  set_property(SOURCE ${CMAKE_SOURCE_DIR}/tests/native/opener_test.cpp APPEND PROPERTY COMPILE_DEFINITIONS
    SHELL_TEST_FAKE_OPENER="${CMAKE_SOURCE_DIR}/tests/e2e/tools/fake-xdg-open")
endif()
