# The tables' handlers on the fake IP layer, driven by management requests.
find_package(pugixml REQUIRED)
scp_test(vrrp_tables_test SOURCES test/vrrp_tables_test.cpp LIBS vrrp peers)
target_include_directories(vrrp_tables_test PRIVATE test)
target_link_libraries(vrrp_tables_test PRIVATE pugixml::pugixml)
