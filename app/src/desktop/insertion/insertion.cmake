# Text insertion: the repeat guard, the clipboard write and Control+V through XTest on a connection of
# its own.
pkg_check_modules(PASTE_X11 REQUIRED IMPORTED_TARGET x11 xtst)

target_sources(tamberlo_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/key_simulator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/paste.cpp)
target_link_libraries(tamberlo_lib PRIVATE PkgConfig::PASTE_X11)

if(TAMBERLO_TESTS)
  target_sources(native_tests PRIVATE ${CMAKE_SOURCE_DIR}/tests/native/paste_test.cpp)

  # The application the end-to-end tests and the typing benchmark type into: <build>/tools/text-target.
  add_executable(text_target ${CMAKE_SOURCE_DIR}/tests/e2e/tools/text-target.cpp)
  target_link_libraries(text_target PRIVATE PkgConfig::GTK nlohmann_json::nlohmann_json)
  set_target_properties(text_target PROPERTIES
    OUTPUT_NAME text-target RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tools)
endif()
