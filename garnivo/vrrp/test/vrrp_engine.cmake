# The engine tests.
scp_test(vrrp_engine_test SOURCES test/vrrp_engine_test.cpp LIBS vrrp)
target_include_directories(vrrp_engine_test PRIVATE test)


if(SCP_FUZZ)
  add_executable(vrrp_adv_fuzz fuzz/vrrp_adv_fuzz.cpp)
  target_link_libraries(vrrp_adv_fuzz PRIVATE vrrp)
  target_include_directories(vrrp_adv_fuzz PRIVATE test ${CMAKE_SOURCE_DIR}/smf/embmgt/fuzz)
  target_link_options(vrrp_adv_fuzz PRIVATE -fsanitize=fuzzer)
endif()
