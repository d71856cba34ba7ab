# The key-value store plug-in and its tests.
target_sources(shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/store.cpp)
if(TARGET shell_tests)
  target_sources(shell_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/store_test.cpp)
endif()
