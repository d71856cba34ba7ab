# The recording pill window.
target_sources(tamberlo_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/overlay.cpp)

if(TARGET native_tests)
  target_sources(native_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/desktop_windows_test.cpp)
endif()
