# The floating translation panel window.
target_sources(tamberlo_lib PRIVATE ${CMAKE_CURRENT_LIST_DIR}/panel.cpp)
