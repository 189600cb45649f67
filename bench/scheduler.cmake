# One polling cycle over 10,000 tasks, none due and all due against nginx;
# scripts/bench_scheduler.sh runs it, scripts/bench_scheduler_idle.sh measures the idle program.
if(NOT TARGET http_test_support)
  include(${PROJECT_SOURCE_DIR}/tests/support/http.cmake)
endif()
chengyu_add_benchmark(scheduler_bench SOURCES scheduler_bench.cpp LIBS scheduler http_test_support Qt6::Core)
