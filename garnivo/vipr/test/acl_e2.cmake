# ACL tests of one part of the team's work.

# Binding downloads against the simulated policy agent: batches, waiting
# bindings, replaced and deleted lists, and every way a download fails.
scp_test(vipr_acldl_bind_test SOURCES test/vipr_acldl_bind_test.cpp LIBS testboard vipr)
target_include_directories(vipr_acldl_bind_test PRIVATE test)
