# Test page host: the real dispatcher behind the page files over HTTP, for the page tests in Chromium.
add_executable(bq_pagehost ${CMAKE_CURRENT_LIST_DIR}/bq_pagehost.cpp)
target_link_libraries(bq_pagehost PRIVATE brelqadin_core)
if(NOT BRELQADIN_TSAN)  # the page tests use the one of the test preset
  add_dependencies(brelqadin_tests bq_pagehost)
endif()
