chengyu_add_test(due_rule_test SOURCES due_rule_test.cpp LIBS scheduler)
chengyu_add_test(system_clock_test SOURCES system_clock_test.cpp LIBS core THREADS)
