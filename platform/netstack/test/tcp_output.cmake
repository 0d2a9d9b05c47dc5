# What TCP output and its timers send, on one stack.
scp_test(netstack_tcp_output_test SOURCES test/tcp_output_test.cpp LIBS netstack)
target_include_directories(netstack_tcp_output_test PRIVATE test)
