# ACL tests of one part of the team's work.

# The ACL tables through the broker on the test board: implicit lists, the
# walks, the stored rows after a restart.
scp_test(vipr_tables_acl_test SOURCES tables/test/vipr_tables_acl_test.cpp LIBS testboard vipr)
target_include_directories(vipr_tables_acl_test PRIVATE test ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test
  ${CMAKE_SOURCE_DIR}/smf/embmgt/test ${CMAKE_SOURCE_DIR}/garnivo/eth/test)
vext_generate(vipr_tables_acl_test DOCUMENTS ${CMAKE_SOURCE_DIR}/smf/embmgt/test/sample.vext)
