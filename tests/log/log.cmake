chengyu_add_test(run_log_test SOURCES run_log_test.cpp LIBS log TIMEOUT 120 THREADS)
chengyu_add_test(trace_file_test SOURCES trace_file_test.cpp LIBS log TIMEOUT 60)
# The same records once more under a locale whose code page has no Chinese characters.
add_test(NAME trace_file_ascii_locale_test COMMAND trace_file_test)
set_tests_properties(trace_file_ascii_locale_test PROPERTIES
  TIMEOUT 60
  ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C")
set_tests_properties(trace_file_test PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen;LC_ALL=C.UTF-8")
