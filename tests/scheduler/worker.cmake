chengyu_add_test(last_run_stamps_test SOURCES last_run_stamps_test.cpp LIBS scheduler)
chengyu_add_test(worker_test SOURCES worker_test.cpp LIBS scheduler http_test_support THREADS TIMEOUT 180)
