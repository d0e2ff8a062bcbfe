# The Map's 40 rows against a bare list of the same rows. Needs a display: run it inside scripts/with-test-display.
add_executable(map_rows ${CMAKE_CURRENT_LIST_DIR}/map_rows.cpp)
target_link_libraries(map_rows PRIVATE quorvel_chrome quorvel_webview)
