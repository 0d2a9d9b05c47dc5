# The monitor tests.
scp_test(vrrp_monitor_test SOURCES test/vrrp_monitor_test.cpp LIBS vrrp peers)
target_include_directories(vrrp_monitor_test PRIVATE test)

if(SCP_FUZZ)
  add_executable(vrrp_monitor_fuzz fuzz/vrrp_monitor_fuzz.cpp)
  target_link_libraries(vrrp_monitor_fuzz PRIVATE vrrp)
  target_include_directories(vrrp_monitor_fuzz PRIVATE test ${CMAKE_SOURCE_DIR}/smf/embmgt/fuzz)
  target_link_options(vrrp_monitor_fuzz PRIVATE -fsanitize=fuzzer)
endif()
