# Asynchronous sockets and socket hand-over through the proxies; the fuzz
# target of setsockopt 1024 and 0x1009 requests and hand-over rewrites.
if(SCP_FUZZ)
  add_executable(sock_handover_fuzz fuzz/sock_handover_fuzz.cpp)
  target_link_libraries(sock_handover_fuzz PRIVATE sock testboard)
  target_link_options(sock_handover_fuzz PRIVATE -fsanitize=fuzzer)
endif()
