# The native dictation pipeline: its configuration, run state and events, the run itself and the
# backend upload (libcurl, opened on first use by the shell's loader: headers only here).
pkg_check_modules(ORCHESTRATOR_CURL REQUIRED IMPORTED_TARGET libcurl>=7.85)
pkg_check_modules(ORCHESTRATOR_GLIB REQUIRED IMPORTED_TARGET glib-2.0)

target_sources(tamberlo_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_config.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_manager.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pipeline_run.cpp
  ${CMAKE_CURRENT_LIST_DIR}/transcription_request.cpp
  ${CMAKE_CURRENT_LIST_DIR}/unicode_text.cpp)
target_include_directories(tamberlo_lib PRIVATE ${ORCHESTRATOR_CURL_INCLUDE_DIRS})
target_link_libraries(tamberlo_lib PRIVATE PkgConfig::ORCHESTRATOR_GLIB)

if(TARGET native_tests)
  target_sources(native_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/native/pipeline_config_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/pipeline_run_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/pipeline_request_test.cpp)
  target_compile_definitions(native_tests PRIVATE PIPELINE_TEST_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
endif()
