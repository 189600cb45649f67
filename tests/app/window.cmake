find_package(Qt6 REQUIRED COMPONENTS Test)
# Not a thread test: shown windows make Qt Gui convert images on its own uninstrumented thread
# pool, which ThreadSanitizer reports. Worker-to-UI-thread appends run under it in run_log_test.
chengyu_add_test(window_test SOURCES window_test.cpp LIBS app Qt6::Test TIMEOUT 180)
