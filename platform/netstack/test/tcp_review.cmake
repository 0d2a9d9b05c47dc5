# Review cases of the TCP code: one stack, segments crafted byte by byte.
scp_test(netstack_tcp_review_test SOURCES test/tcp_review_test.cpp LIBS netstack)
target_include_directories(netstack_tcp_review_test PRIVATE test)
