# Segments crafted byte by byte into one stack: the state machine's answers.
scp_test(netstack_tcp_input_test SOURCES test/tcp_input_test.cpp LIBS netstack)
target_include_directories(netstack_tcp_input_test PRIVATE test)
