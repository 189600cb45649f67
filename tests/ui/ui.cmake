find_package(Qt6 REQUIRED COMPONENTS Test)
chengyu_add_test(message_boxes_test SOURCES message_boxes_test.cpp LIBS ui TIMEOUT 60)
chengyu_add_test(light_style_test SOURCES light_style_test.cpp LIBS ui TIMEOUT 60)
chengyu_add_test(select_item_relay_test SOURCES select_item_relay_test.cpp LIBS ui Qt6::Test TIMEOUT 60)
