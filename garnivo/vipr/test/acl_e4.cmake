# ACL tests of one part of the team's work.

# The router's ACL table: lists by name, the row answers, the download
# bracket and its timer.
scp_test(vipr_acltbl_test SOURCES test/vipr_acltbl_test.cpp LIBS testboard vipr)
target_include_directories(vipr_acltbl_test PRIVATE test ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test)

# libFuzzer target of the text and value fields of rule rows as the rule
# conversion reads them (the fuzz preset).
if(SCP_FUZZ)
  add_executable(acl_rule_text_fuzz fuzz/acl_rule_text_fuzz.cpp)
  target_link_libraries(acl_rule_text_fuzz PRIVATE vipr)
  target_link_options(acl_rule_text_fuzz PRIVATE -fsanitize=fuzzer)
endif()

# Rule lookups of a list, and a 4,096-rule download to the simulated agent,
# each beside its baseline (Google Benchmark).
scp_benchmark(vipr_acl_bench SOURCES bench/vipr_acl_bench.cpp LIBS testboard vipr GTest::gtest)
if(TARGET vipr_acl_bench)
  target_include_directories(vipr_acl_bench PRIVATE test)
endif()
