# Start-up of the real main sequence (0 and 10,000 tasks) beside a bare Qt window, each in a
# fresh process; and 100,000 log lines handed over from a worker. scripts/bench_window.sh runs
# both under a virtual X display.
find_package(Qt6 REQUIRED COMPONENTS Test)
chengyu_add_benchmark(window_startup_bench SOURCES window_startup_bench.cpp LIBS app)
chengyu_add_benchmark(log_view_bench SOURCES log_view_bench.cpp LIBS app Qt6::Test)
