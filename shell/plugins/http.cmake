# The HTTP fetch plug-in: libcurl transfers on a thread of their own, limited to the capability's URL scope.
# libcurl's headers only: the library itself is opened on first use (shell/src/curl_loader.cpp).
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl>=7.85)
target_sources(shell PRIVATE
  ${CMAKE_SOURCE_DIR}/shell/src/curl_loader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_engine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_held.cpp
  ${CMAKE_CURRENT_LIST_DIR}/http_scope.cpp)
target_include_directories(shell PRIVATE ${CURL_INCLUDE_DIRS})

if(TARGET shell_tests)
  target_sources(shell_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/native/http_scope_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/http_engine_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/http_held_test.cpp)
endif()
if(TARGET shell_window_tests)
  target_sources(shell_window_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/http_plugin_test.cpp)
endif()
