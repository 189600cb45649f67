chengyu_add_fuzzer(fuzz_task_file SOURCES fuzz_task_file.cpp LIBS tasks)
chengyu_add_fuzzer(fuzz_integer_text SOURCES fuzz_integer_text.cpp LIBS tasks)
chengyu_add_fuzzer(fuzz_number_list SOURCES fuzz_number_list.cpp LIBS tasks)
