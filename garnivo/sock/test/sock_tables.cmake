# The "tcp", "tcpConn", "udp" and "udpConn" tables of a socket layer.
