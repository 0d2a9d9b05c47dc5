# bsdclose_half and falloc_socket on a started stack.
scp_test(bsdsocket_handover_test SOURCES test/handover_test.cpp LIBS bsdsocket peers)
