# The board tests: VRRP in a real IP process on the test board, through its
# tables, the hardware's port and the peers.
scp_test(vrrp_board_test SOURCES test/vrrp_board_test.cpp LIBS testboard vipr peers)
target_include_directories(vrrp_board_test PRIVATE ${CMAKE_SOURCE_DIR}/garnivo/vipr/test
  ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test)
