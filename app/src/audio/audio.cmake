# Native capture: the audio layer (PulseAudio through libpulse), the recorder state, resampling, WAV,
# and the four capture commands.
pkg_check_modules(LIBPULSE REQUIRED IMPORTED_TARGET libpulse)

target_sources(tamberlo_lib PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/audio_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/native_audio_commands.cpp
  ${CMAKE_CURRENT_LIST_DIR}/pulse_audio_layer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/recorder_state.cpp
  ${CMAKE_CURRENT_LIST_DIR}/sample_conversion.cpp
  ${CMAKE_CURRENT_LIST_DIR}/wav.cpp)
target_link_libraries(tamberlo_lib PRIVATE PkgConfig::LIBPULSE)

if(TARGET native_tests)
  target_sources(native_tests PRIVATE
    ${CMAKE_SOURCE_DIR}/tests/native/fakes/fake_audio_layer.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/audio_conversion_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/audio_recorder_test.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/audio_pulse_test.cpp)
endif()

# The cost of the stop: the WAV written from the captured samples, which the shell then holds for the
# page's upload. Not part of the default build:
#   cmake --build <dir> --target audio_benchmark && <dir>/app/audio_benchmark
find_package(benchmark QUIET)
if(benchmark_FOUND)
  add_executable(audio_benchmark EXCLUDE_FROM_ALL
    ${CMAKE_SOURCE_DIR}/bench/native/stop_recording_benchmark.cpp
    ${CMAKE_SOURCE_DIR}/tests/native/fakes/fake_audio_layer.cpp)
  target_include_directories(audio_benchmark PRIVATE shell/src tests/native)
  target_link_libraries(audio_benchmark PRIVATE tamberlo_lib benchmark::benchmark)
  set_target_properties(audio_benchmark PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/app)
endif()
