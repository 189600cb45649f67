chengyu_add_test(editor_test SOURCES editor_test.cpp LIBS app TIMEOUT 180)
chengyu_add_test(form3_scheduler_test SOURCES form3_scheduler_test.cpp LIBS app http_test_support TIMEOUT 180 THREADS)
