# Accept and the listen queues, the connection walks, the statistics and their printers.
scp_test(netstack_accept_test SOURCES test/accept_test.cpp LIBS netstack)
scp_test(netstack_walk_test SOURCES test/walk_test.cpp LIBS netstack)
# What a walk's next and a statistics get cost as sockets grow.
scp_benchmark(netstack_walk_bench SOURCES bench/walk_bench.cpp LIBS netstack)
