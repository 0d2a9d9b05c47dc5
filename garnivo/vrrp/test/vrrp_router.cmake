# The router tests: the virtual router and its state table in one fake IP
# process on the virtual clock.
scp_test(vrrp_router_test SOURCES test/vrrp_router_test.cpp LIBS vrrp)
target_include_directories(vrrp_router_test PRIVATE test)
