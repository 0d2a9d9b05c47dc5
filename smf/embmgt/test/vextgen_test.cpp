/*
 * Checks the document generator from three sides: the tables and metadata compiled in from the
 * sample document, the generator run as a command on documents it must refuse, and the range
 * checks in a generated table's decoder. The command tests write small documents into a temporary
 * directory, run the generator with its error output sent to a file, and compare exit status and
 * message. The range test passes encoded modify requests to a table object inside the agent and
 * compares the error in the response and the number of handler calls.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <unistd.h>

#include "agent_fixture.h"
#include "ranges_vext.h"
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
  // The count is asserted before the tables are indexed, so a shorter document ends the test here
  // instead of reading past the array.
  ASSERT_EQ(d.tableCount, 3u);
  const em_TableMeta& t = d.tables[0];
  ASSERT_EQ(t.fieldCount, 5u);
  EXPECT_STREQ(t.fields[2].name, "mode");
  EXPECT_EQ(t.fields[2].tag, 0x102u);
  EXPECT_EQ(t.fields[2].kind, em_FieldKind::Enum);
  ASSERT_NE(t.fields[2].enumeration, nullptr);
  EXPECT_STREQ(t.fields[2].enumeration->values[2].token, "auto");
  // The value is the number the document assigns, not the position: the token at index 2 stands
  // for 3.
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
  // The metadata carries the document's own text, and the string is built from pointer and size,
  // so it does not depend on a terminator.
  EXPECT_NE(std::string(d.text, d.size).find("<application name=\"Agent-Sample\""), std::string::npos);
}

TEST(Vextgen, RefusesDocumentsItCannotGenerateFrom) {
  // Each message is only a part of the expected error output. The numeric cases sit on the edges:
  // 2147483648 is one more than a 32-bit int holds, and -1 is just below what an unsigned member
  // can take.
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
      {"<application name='x'><table name='t' operations='get'><field name='a' member='unsigned int' use='key' "
       "range='5..x'/></table></application>",
       "t.a: range '5..x' is not low..high"},
      {"<application name='x'><table name='t' operations='get'><field name='a' member='unsigned int' use='key' "
       "range='9000'/></table></application>",
       "is not low..high"},
      {"<application name='x'><table name='t' operations='get'><field name='a' member='unsigned int' use='key' "
       "range='9..1'/></table></application>",
       "range '9..1' is empty"},
      {"<application name='x'><table name='t' operations='get'><field name='a' member='unsigned int' use='key' "
       "range='-1..5'/></table></application>",
       "does not fit unsigned int"},
      {"<application name='x'><table name='t' operations='get'><field name='a' member='int' use='key' "
       "range='0..2147483648'/></table></application>",
       "does not fit int"},
      {"<application name='x'><table name='t' operations='get'><field name='a' member='std::string' use='key' "
       "range='1..5'/></table></application>",
       "a range needs a numeric member"},
  };
  for (const Case& c : cases) {
    // The process id in the name keeps test processes running at the same time out of each other's
    // files.
    std::string dir = ::testing::TempDir() + "vextgen_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    // The temporary stream is closed at the end of this statement, so the document is complete on
    // disk before the generator starts.
    std::ofstream(dir + "/t.vext") << c.body;
    std::string cmd = std::string(VEXTGEN) + " " + dir + "/t.vext " + dir + " 2>" + dir + "/err.txt";
    EXPECT_NE(std::system(cmd.c_str()), 0) << c.body;
    std::ifstream err(dir + "/err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

// Imports are read only from inside the import directories, and no document
// is read past its size bound.
TEST(Vextgen, ImportsStayInsideTheImportDirectoriesAndDocumentsAreBounded) {
  namespace fs = std::filesystem;
  fs::path dir = fs::path(::testing::TempDir()) / ("vextgen_imports_" + std::to_string(getpid()));
  // Clears what an interrupted run may have left under the same process id; create_symlink below
  // throws when the link already exists.
  fs::remove_all(dir);
  fs::create_directories(dir / "one" / "sub");
  fs::create_directories(dir / "two");
  const char* enums = "<application name='e'><enumeration name='%s'><value token='a' value='1'/></enumeration></application>";
  auto enumDoc = [&](const fs::path& p, const char* name) {
    char b[256];
    snprintf(b, sizeof b, enums, name);
    std::ofstream(p) << b;
  };
  enumDoc(dir / "one" / "sub" / "inner.vext", "innerE");
  enumDoc(dir / "two" / "second.vext", "secondE");
  enumDoc(dir / "outside.vext", "outsideE");
  // The link has an acceptable name inside the import directory but points outside it, so a check
  // of the name alone would let it through.
  fs::create_symlink(dir / "outside.vext", dir / "one" / "escape.vext");
  fs::create_symlink("/dev/zero", dir / "one" / "zero.vext");
  std::string imports = " " + (dir / "one").string() + " " + (dir / "two").string();
  // Writes a main document with a single import, runs the generator on it and returns "ok" or the
  // error text. A non-empty args takes the place of the two import directories.
  auto run = [&](const std::string& import, std::string args = "") {
    std::ofstream(dir / "t.vext") << "<application name='x'><imports><vext file='" << import
                                  << "'/></imports></application>";
    // The time limit ends a generator that goes on reading an endless device. The status is then
    // not zero and the expected message is missing, so the case fails instead of hanging.
    std::string cmd = "timeout 20 " + std::string(VEXTGEN) + " " + (dir / "t.vext").string() + " " + dir.string() +
                      (args.empty() ? imports : args) + " 2>" + (dir / "err.txt").string();
    int rc = std::system(cmd.c_str());
    std::ifstream err(dir / "err.txt");
    std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
    return rc == 0 ? std::string("ok") : text;
  };
  EXPECT_EQ(run("sub/inner.vext"), "ok");
  EXPECT_EQ(run("second.vext"), "ok");  // from the second directory
  // The first four are refused for the name itself, including one that enters sub and then climbs
  // out again. The next two have ordinary names, and only following the link shows where they
  // lead.
  struct Case {
    const char* import;
    const char* message;
  } cases[] = {
      {"../../../../dev/zero", "is not a document name inside the import directories"},
      {"../outside.vext", "is not a document name inside the import directories"},
      {"sub/../../outside.vext", "is not a document name inside the import directories"},
      {"/etc/hostname", "is not a document name inside the import directories"},
      {"escape.vext", "leads outside"},
      {"zero.vext", "leads outside"},
      {"missing.vext", "in none of the import directories"},
  };
  for (const Case& c : cases) EXPECT_NE(run(c.import).find(c.message), std::string::npos) << c.import;
  // A device inside an import directory is not a document either.
  fs::remove(dir / "one" / "zero.vext");
  // With /dev itself as the import directory, zero lies inside it, so this reaches the check for
  // the kind of file and not the one for leaving the directory.
  EXPECT_NE(run("zero", " /dev").find("not a file"), std::string::npos);
  // The main document, too large.
  std::string big = "<application name='x'>" + std::string(1 << 20, ' ') + "</application>";
  // The spaces alone fill the limit of 1048576 bytes, and the tags around them take the document
  // just over it.
  std::ofstream(dir / "big.vext") << big;
  std::string cmd = std::string(VEXTGEN) + " " + (dir / "big.vext").string() + " " + dir.string() + " 2>" +
                    (dir / "err.txt").string();
  EXPECT_NE(std::system(cmd.c_str()), 0);
  std::ifstream err(dir / "err.txt");
  std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("is larger than 1048576 bytes"), std::string::npos) << text;
  // Removes the links themselves, not what they point to.
  fs::remove_all(dir);
}

// The decoder refuses a value outside its field's range as undecodable: 35,
// nothing reaches the handler.
class rangeRowTable : public rangeRowBaseTable {
 public:
  using rangeRowBaseTable::rangeRowBaseTable;
  // Runs only when the request was decoded, so the count shows whether a value got past the range
  // check.
  smf_err modify_imp() override {
    ++modified;
    return SMF_OK;
  }
  int modified = 0;
};

using emtest::AgentTest;
using emtest::Bytes;

// Big-endian, high word first: 0x10 becomes seven zero bytes and then 0x10.
Bytes u64(uint64_t v) {
  Bytes b = emtest::u32(static_cast<uint32_t>(v >> 32)), lo = emtest::u32(static_cast<uint32_t>(v));
  b.insert(b.end(), lo.begin(), lo.end());
  return b;
}
// Sends the bit pattern of the double as a 64-bit integer; memcpy gets it without converting the
// value.
Bytes dbl(double d) {
  uint64_t v;
  memcpy(&v, &d, sizeof v);
  return u64(v);
}

TEST_F(AgentTest, AFieldOutsideItsRangeIsRefused) {
  in_agent([&] {
    rangeRowTable t(static_cast<unsigned>(reinterpret_cast<uintptr_t>(lib)));
    // Accepted values lie on a bound where one is shown, and the refused ones next to it: 576 and
    // 9000 pass while 575 and 9001 give 35. Negative numbers travel as their 32-bit two's
    // complement, so -5 must be compared as signed.
    struct Case {
      uint32_t tag;
      Bytes value;
      uint32_t error;
    } cases[] = {
        {0x101, emtest::u32(576), 0},       {0x101, emtest::u32(9000), 0},
        {0x101, emtest::u32(575), 35},      {0x101, emtest::u32(9001), 35},
        {0x101, emtest::u32(100000), 35},   {0x102, emtest::u32(static_cast<uint32_t>(-5)), 0},
        {0x102, emtest::u32(static_cast<uint32_t>(-6)), 35}, {0x102, emtest::u32(6), 35},
        {0x103, u64(0x10), 0},              {0x103, u64(0xF), 35},
        {0x103, u64(0x10000000000ull), 35}, {0x104, dbl(2.5), 0},
        {0x104, dbl(2.6), 35},              {0x105, emtest::u32(0xFFFFFFFF), 0},
        {0x100, emtest::u32(9), 35},        // the key too
    };
    int modified = 0;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.tag) + " case " + std::to_string(&c - cases));
      std::vector<peers::smfw::Entry> e;
      // The other fields need a valid key in front of them. When the key is the field under test
      // it is left out here, so the request does not carry it twice.
      if (c.tag != 0x100) e.push_back({0x100, emtest::u32(1)});
      e.push_back({c.tag, c.value});
      Bytes payload = peers::smfw::encode(e);
      smf_Signal_t* req = smf_nalloc(static_cast<uint32_t>(80 + payload.size()), smf::SIG_MODIFY);
      smf::put32(req, smf::kVersion, 6);
      smf::set_payload_length(req, static_cast<uint32_t>(payload.size()));
      std::copy(payload.begin(), payload.end(), smf::payload(req));
      smf_Signal_t* resp = nullptr;
      t(req, &resp);
      ASSERT_NE(resp, nullptr);
      EXPECT_EQ(smf::error(resp), c.error);
      // Adds one for an accepted value. The handler's count is compared after each request, so a
      // refused value that still reached the handler shows at its own case.
      modified += c.error == 0;
      EXPECT_EQ(t.modified, modified);
      // The table may answer in the request's own signal, and then freeing both would release one
      // buffer twice.
      if (resp != req) smf_free_buf(&resp);
      smf_free_buf(&req);
    }
  });
}

}  // namespace
