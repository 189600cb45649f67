# The test peers live with the tests; a build without tests still needs them here.
if(NOT TARGET http_test_support)
  include(${PROJECT_SOURCE_DIR}/tests/support/http.cmake)
endif()
chengyu_add_benchmark(visit_bench SOURCES visit_bench.cpp LIBS scheduler net http_test_support)
