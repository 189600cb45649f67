chengyu_add_fuzzer(fuzz_answer_parser SOURCES fuzz_answer_parser.cpp LIBS net)
chengyu_add_fuzzer(fuzz_http_address SOURCES fuzz_http_address.cpp LIBS net)
