# libFuzzer targets for the strict readers of outside input; built only in a build of their own
# (clang, `cmake -DTAMBERLO_FUZZ=ON`, see scripts/fuzz.sh), where everything carries the fuzzer's
# coverage and AddressSanitizer.
if(TAMBERLO_FUZZ)
  foreach(target bridge_message command_args pipeline_config hotkey_config store_file transcribe_response
                 fetch_request framed_request)
    add_executable(${target}_fuzzer ${CMAKE_CURRENT_LIST_DIR}/${target}_fuzzer.cpp)
    target_include_directories(${target}_fuzzer PRIVATE ${CMAKE_SOURCE_DIR}/shell/src ${CMAKE_SOURCE_DIR}/app/src)
    target_link_libraries(${target}_fuzzer PRIVATE tamberlo_lib)
    target_link_options(${target}_fuzzer PRIVATE -fsanitize=fuzzer,address)
    set_target_properties(${target}_fuzzer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  endforeach()
endif()
