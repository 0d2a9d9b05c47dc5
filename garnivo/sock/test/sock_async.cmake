# Asynchronous sockets and socket hand-over through the proxies; the fuzz
# target of setsockopt 1024 and 0x1009 requests and hand-over rewrites.
scp_test(sock_async_test SOURCES test/sock_async_test.cpp LIBS testboard vipr sockApi peers)
target_include_directories(sock_async_test PRIVATE ${CMAKE_SOURCE_DIR}/garnivo/vipr/test
  ${CMAKE_SOURCE_DIR}/garnivo/vlan/tables/test ${CMAKE_SOURCE_DIR}/sockApi/test)

if(SCP_FUZZ)
  add_executable(sock_handover_fuzz fuzz/sock_handover_fuzz.cpp)
  target_link_libraries(sock_handover_fuzz PRIVATE sock testboard)
  target_link_options(sock_handover_fuzz PRIVATE -fsanitize=fuzzer)
endif()
