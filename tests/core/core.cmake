chengyu_add_test(ui_handover_test SOURCES ui_handover_test.cpp LIBS core THREADS)
chengyu_add_test(time_text_test SOURCES time_text_test.cpp LIBS core)
