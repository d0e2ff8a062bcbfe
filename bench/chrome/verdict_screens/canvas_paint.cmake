# The canvas document from "canvas.result" to its painted frame. Needs a display: run it inside
# scripts/with-test-display.
add_executable(canvas_paint ${CMAKE_CURRENT_LIST_DIR}/canvas_paint.cpp)
target_link_libraries(canvas_paint PRIVATE quorvel_chrome quorvel_webview quorvel_localai)
