# ACL tests of one part of the team's work.

# The router's ACL table: lists by name, the row answers, the download
# bracket and its timer.
scp_test(vipr_acltbl_test SOURCES test/vipr_acltbl_test.cpp LIBS testboard vipr)
target_include_directories(vipr_acltbl_test PRIVATE test)
