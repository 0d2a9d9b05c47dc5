# TCP through the socket service on the booted board: the echo responder,
# health checks and an application's requests.
scp_test(sock_tcp_test SOURCES test/sock_tcp_test.cpp LIBS testboard vipr sockApi peers ombrel)
target_include_directories(sock_tcp_test PRIVATE ${CMAKE_SOURCE_DIR}/garnivo/vipr/test
  ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test ${CMAKE_SOURCE_DIR}/sockApi/test)
