# The tables' handlers on the fake IP layer, driven by management requests.
find_package(pugixml REQUIRED)
scp_test(vrrp_tables_test SOURCES test/vrrp_tables_test.cpp LIBS vrrp peers)
target_include_directories(vrrp_tables_test PRIVATE test)
target_link_libraries(vrrp_tables_test PRIVATE pugixml::pugixml)

# The tables of a real IP process on the test board, through the broker:
# registration, refusals, walks, and the stored rows after a restart.
scp_test(vrrp_tables_board_test SOURCES test/vrrp_tables_board_test.cpp LIBS testboard vipr peers)
target_include_directories(vrrp_tables_board_test PRIVATE test ${CMAKE_SOURCE_DIR}/garnivo/vipr/test
  ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test)
