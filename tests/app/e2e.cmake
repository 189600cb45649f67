# The real program under Xvfb: needs the executable built first.
chengyu_add_test(e2e_test SOURCES e2e_test.cpp LIBS http_test_support TIMEOUT 300)
add_dependencies(e2e_test chengyu-tasks)
set_property(TEST e2e_test APPEND PROPERTY ENVIRONMENT "CHENGYU_PROGRAM=$<TARGET_FILE:chengyu-tasks>")
