# ACL tests of one part of the team's work.

# The software filter of lists bound to management interfaces.
target_sources(vipr PRIVATE src/vipr_aclsoft.cpp)

scp_test(vipr_acllist_test SOURCES test/vipr_acllist_test.cpp test/vipr_acllist_agent_test.cpp LIBS testboard vipr)
target_include_directories(vipr_acllist_test PRIVATE test)
