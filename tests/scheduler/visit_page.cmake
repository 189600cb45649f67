chengyu_add_test(visit_page_test SOURCES visit_page_test.cpp LIBS scheduler http_test_support TIMEOUT 120 THREADS)
