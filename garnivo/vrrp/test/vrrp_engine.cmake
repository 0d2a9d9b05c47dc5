# The engine tests.
scp_test(vrrp_engine_test SOURCES test/vrrp_engine_test.cpp LIBS vrrp)
target_include_directories(vrrp_engine_test PRIVATE test)

