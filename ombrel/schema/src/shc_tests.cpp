#include "ombrel/schema/shc_tables.h"

ShcTestTable::ShcTestTable(em_Lib* agent, ServerHealthCheckTest& tests)
    : ShcTestBaseTable(shc_agentHandle(agent)), tests_(tests) {}
smf_err ShcTestTable::create_imp() { return SMF_NOT_SUPPORTED; }

WebShcTestTable::WebShcTestTable(em_Lib* agent, ServerHealthCheckTest& tests)
    : WebShcTestBaseTable(shc_agentHandle(agent)), tests_(tests) {}
smf_err WebShcTestTable::create_imp() { return SMF_NOT_SUPPORTED; }
void WebShcTestTable::answer(smf_Signal_t**, const char*, int) {}

ServerHealthCheckTest::ServerHealthCheckTest(em_Lib* agent, const ServerHealthCheckConfig& profiles)
    : agent_(agent), profiles_(profiles), cli_(agent, *this), web_(agent, *this) {}
ServerHealthCheckTest::~ServerHealthCheckTest() = default;
unsigned ServerHealthCheckTest::TestDone(uint32_t, uint32_t, std::string&, const char*) { return 1; }
smf_err ServerHealthCheckTest::queue(HealthCheckTest) { return SMF_NOT_SUPPORTED; }
