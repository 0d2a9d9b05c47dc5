# ACL tests of one part of the team's work.

# The rule's requests to the policy service, and its hits there.
target_sources(vipr PRIVATE src/vipr_aclrule_hal.cpp)
target_link_libraries(vipr_aclrule_test PRIVATE testboard)
target_include_directories(vipr_aclrule_test PRIVATE test ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test)

# Rule changes on active lists downloaded to the simulated policy agent.
scp_test(vipr_acldl_rule_test SOURCES test/vipr_acldl_rule_test.cpp LIBS testboard vipr)
target_include_directories(vipr_acldl_rule_test PRIVATE test ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test
  ${CMAKE_SOURCE_DIR}/smf/embmgt/test)
