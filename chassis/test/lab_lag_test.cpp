// The Linux bond lab (scripts/lab.sh lag) with this build's board: a static
// bond over two TAP-backed ports of a LAG reaches a host of the LAG's VLAN,
// also once one TAP is down. Skipped where the machine gives no root, TAP
// devices, network namespaces or bonding driver (the script exits 77).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <sys/wait.h>

TEST(LabLag, ALinuxBondOverALagReachesAHostAlsoWithOneTapDown) {
  const std::string cmd = "CHASSIS=" CHASSIS " bash " SOURCE_DIR "/scripts/lab.sh lag 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  int status = pclose(p);
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  if (code == 77) GTEST_SKIP() << out;
  EXPECT_EQ(code, 0) << out;
  EXPECT_NE(out.find("bond to host: reached with both TAPs, reached with tap5 down"), std::string::npos) << out;
  // The group kept its second member, now its flood port; the VLAN holds the group.
  EXPECT_NE(out.find("lag ifIndex=0x60010000 enabled members=1\n  member ifIndex=0x82060000 port=6 up weight=100 flood\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("  member lower=0x60010000 group "), std::string::npos) << out;
}
