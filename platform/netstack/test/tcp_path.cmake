# Two stacks joined by a wire that drops, duplicates, delays and reorders, on the virtual clock;
# the fuzz target of segments of any content in every state (the fuzz preset).
scp_test(netstack_tcp_path_test SOURCES test/tcp_path_test.cpp LIBS netstack)
target_include_directories(netstack_tcp_path_test PRIVATE test)
if(SCP_FUZZ)
  add_executable(tcp_input_fuzz fuzz/tcp_input_fuzz.cpp)
  target_link_libraries(tcp_input_fuzz PRIVATE netstack)
  target_link_options(tcp_input_fuzz PRIVATE -fsanitize=fuzzer)
endif()
