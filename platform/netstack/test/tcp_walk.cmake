# Accept and the listen queues, the connection walks, the statistics and their printers.
scp_test(netstack_accept_test SOURCES test/accept_test.cpp LIBS netstack)
scp_test(netstack_walk_test SOURCES test/walk_test.cpp LIBS netstack)
