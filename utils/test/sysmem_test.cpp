#include "utils/sysmem.h"

#include <gtest/gtest.h>

#include <cstring>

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

}  // namespace
