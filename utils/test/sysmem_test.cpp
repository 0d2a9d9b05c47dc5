#include "utils/sysmem.h"
#include "utils/sysalloc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "loadmod/dize.h"
#include "utils/modstate.h"

namespace {

// Host code takes blocks before the framework fills in the utilities' hooks
// and gives them back after, or the other way round: each side's free and
// realloc takes the other side's host blocks.
TEST(SysMalloc, HostBlocksCrossTheFrameworksHooks) {
  { ModuleContext first; }  // the framework fills in its hooks with a module's state
  const UtilsModule* framework = utils_module();
  ASSERT_NE(framework, nullptr);
  struct Case {
    bool hooks_at_malloc, hooks_at_release, realloc;
  };
  const Case cases[] = {{false, true, false}, {false, true, true}, {true, false, false},
                        {true, false, true},  {true, true, true},  {false, false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.hooks_at_malloc << c.hooks_at_release << c.realloc);
    utils_set_module(c.hooks_at_malloc ? framework : nullptr);
    auto* p = static_cast<char*>(sys::malloc(24));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "twenty-three characters", 24);
    EXPECT_EQ(sys::host_size(p), 24u);
    utils_set_module(c.hooks_at_release ? framework : nullptr);
    if (c.realloc) {
      p = static_cast<char*>(sys::realloc(p, 4000));
      ASSERT_NE(p, nullptr);
      EXPECT_STREQ(p, "twenty-three characters");
    }
    sys::free(p);
  }
  utils_set_module(framework);
}

// An object aligned past what malloc promises (a cache line) comes aligned,
// on the module heap and in host blocks, and destroy gives back its block.
TEST(SysMalloc, AnOverAlignedObjectIsAlignedAndItsBlockGoesBack) {
  { ModuleContext first; }
  const UtilsModule* framework = utils_module();
  struct alignas(64) Line {
    explicit Line(int v, int* gone) : value(v), gone(gone) {}
    ~Line() { ++*gone; }
    int value;
    int* gone;
  };
  for (const UtilsModule* hooks : {framework, static_cast<const UtilsModule*>(nullptr)}) {
    utils_set_module(hooks);
    int gone = 0;
    std::vector<Line*> lines;
    for (int i = 0; i < 8; ++i) {
      lines.push_back(sys::make<Line>(i, &gone));
      ASSERT_NE(lines.back(), nullptr);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(lines.back()) % 64, 0u);
    }
    for (int i = 0; i < 8; ++i) EXPECT_EQ(lines[i]->value, i);
    for (Line* l : lines) sys::destroy(l);
    EXPECT_EQ(gone, 8);
  }
  utils_set_module(framework);
}

}  // namespace
