chengyu_add_benchmark(tasks_bench SOURCES tasks_bench.cpp LIBS scheduler tasks)
