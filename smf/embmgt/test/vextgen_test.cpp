#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "sample_vext.h"

namespace {

TEST(Vextgen, PropertiesAndMetadataComeFromTheDocument) {
  EXPECT_STREQ(sampleRowBaseTable::tableprops_.name, "sampleRow");
  EXPECT_EQ(sampleRowBaseTable::tableprops_.flags, 0x3E);
  EXPECT_EQ(sampleRowBaseTable::tableprops_.keyCount, 1);
  EXPECT_EQ(samplePairBaseTable::tableprops_.flags, 0xF0);  // get and next, scope both
  EXPECT_EQ(samplePairBaseTable::tableprops_.version, 2u);
  EXPECT_EQ(samplePair__keyTags[1], 0x101u);

  const em_DocumentMeta& d = sample_vext_document;
  EXPECT_STREQ(d.application, "Agent-Sample");
  EXPECT_FALSE(d.served);
  ASSERT_EQ(d.tableCount, 3u);
  const em_TableMeta& t = d.tables[0];
  ASSERT_EQ(t.fieldCount, 5u);
  EXPECT_STREQ(t.fields[2].name, "mode");
  EXPECT_EQ(t.fields[2].tag, 0x102u);
  EXPECT_EQ(t.fields[2].kind, em_FieldKind::Enum);
  ASSERT_NE(t.fields[2].enumeration, nullptr);
  EXPECT_STREQ(t.fields[2].enumeration->values[2].token, "auto");
  EXPECT_EQ(t.fields[2].enumeration->values[2].value, 3);
  EXPECT_EQ(t.fields[4].kind, em_FieldKind::Hex);
  EXPECT_EQ(t.fields[0].use, em_UseKey);
  ASSERT_EQ(t.messageCount, 1u);
  EXPECT_STREQ(t.messages[0].text, "Count must be below 1000.");
  const em_TableMeta& kinds = d.tables[2];
  ASSERT_EQ(kinds.fieldCount, 15u);
  EXPECT_EQ(kinds.fields[7].kind, em_FieldKind::Time);
  EXPECT_EQ(kinds.fields[11].kind, em_FieldKind::EnumList);
  EXPECT_EQ(kinds.fields[13].kind, em_FieldKind::NamedIndexList);
  EXPECT_EQ(kinds.props->flags, 0xA0);  // get, scope realm
  EXPECT_NE(std::string(d.text, d.size).find("<application name=\"Agent-Sample\""), std::string::npos);
}

TEST(Vextgen, RefusesDocumentsItCannotGenerateFrom) {
  struct Case {
    const char* body;
    const char* message;
  } cases[] = {
      {"<application name='x'><table name='t' operations='get'><field name='a' member='int' use='write'/>"
       "<field name='b' member='int' use='key'/></table></application>",
       "key fields come first"},
      {"<application name='x'><table name='t' operations='get'><field name='a' member='float' use='key'/>"
       "</table></application>",
       "unknown member type"},
      {"<application name='x'><table name='t' operations='fly'><field name='a' member='int' use='key'/>"
       "</table></application>",
       "unknown operation"},
      {"<application name='x'><table name='t'>", "t.vext"},
  };
  for (const Case& c : cases) {
    std::string dir = ::testing::TempDir() + "vextgen_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::ofstream(dir + "/t.vext") << c.body;
    std::string cmd = std::string(VEXTGEN) + " " + dir + "/t.vext " + dir + " 2>" + dir + "/err.txt";
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.body;
    std::ifstream err(dir + "/err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

}  // namespace
