# The key-value store plug-in, the application's settings-store opener and their tests.
target_sources(shell PRIVATE ${CMAKE_CURRENT_LIST_DIR}/store.cpp)
target_sources(tamberlo_lib PRIVATE ${CMAKE_SOURCE_DIR}/app/src/settings_store.cpp)
if(TARGET native_tests)
  target_sources(native_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/store_test.cpp)
endif()
