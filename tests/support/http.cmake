# Loopback HTTP peers for tests and benchmarks: a scripted server that records the exact
# bytes it receives, and a real nginx started on a free port. No GoogleTest inside, so
# benchmarks can link it too.
add_library(http_test_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/scripted_http_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/nginx_server.cpp)
target_include_directories(http_test_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(http_test_support PUBLIC project_options Qt6::Core)
