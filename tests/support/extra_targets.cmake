# Test page host: the real dispatcher behind the page files over HTTP, for the page tests in Chromium.
add_executable(bq_pagehost ${CMAKE_CURRENT_LIST_DIR}/bq_pagehost.cpp)
target_link_libraries(bq_pagehost PRIVATE brelqadin_core)
add_dependencies(brelqadin_tests bq_pagehost)
