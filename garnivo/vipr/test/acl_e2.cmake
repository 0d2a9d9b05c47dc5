# ACL tests of one part of the team's work.

# Binding downloads against the simulated policy agent: batches, waiting
# bindings, replaced and deleted lists, and every way a download fails.
scp_test(vipr_acldl_bind_test SOURCES test/vipr_acldl_bind_test.cpp LIBS testboard vipr)
target_include_directories(vipr_acldl_bind_test PRIVATE test)

# libFuzzer target of the policy agent's replies as the download reads them (the fuzz preset).
if(SCP_FUZZ)
  add_executable(acl_policy_rsp_fuzz fuzz/acl_policy_rsp_fuzz.cpp)
  target_link_libraries(acl_policy_rsp_fuzz PRIVATE testboard vipr)
  target_include_directories(acl_policy_rsp_fuzz PRIVATE test)
  target_link_options(acl_policy_rsp_fuzz PRIVATE -fsanitize=fuzzer)
endif()
