# bsdclose_half and falloc_socket on a started stack.
