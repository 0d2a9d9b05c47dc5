# The "tcp", "tcpConn", "udp" and "udpConn" tables of a socket layer.
# Their document is served by no module: the main program and the test board
# make its tables known to the broker.
vext_generate(sock DOCUMENTS schema/sock_tcp.vext)

# The tables of "sock.1" on the booted board through the broker, with
# sockets that applications make through the socket API.
scp_test(sock_tables_test SOURCES test/sock_tables_test.cpp LIBS testboard vipr sockApi peers)
target_include_directories(sock_tables_test PRIVATE ${CMAKE_SOURCE_DIR}/garnivo/vipr/test
  ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test ${CMAKE_SOURCE_DIR}/sockApi/test)
