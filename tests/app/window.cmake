find_package(Qt6 REQUIRED COMPONENTS Test)
chengyu_add_test(window_test SOURCES window_test.cpp LIBS app Qt6::Test TIMEOUT 180 THREADS)
