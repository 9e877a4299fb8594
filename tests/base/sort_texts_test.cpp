// Sorting by text after the beginning all texts share: the order must be
// the plain byte-wise one, also when a text is that beginning itself.
#include "base/sort_texts.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace sidecar::base {
namespace {

TEST(SortByText, SameOrderAsComparingWholeTexts) {
  const std::vector<std::vector<std::string_view>> cases = {
      {"/w/src/b", "/w/src", "/w/src/a\xC3\xA9", "/w/src/a", "/w/src/aZ", "/w/src-x"},
      {"/w/x", "/w/x"},
      {"b", "a", ""},
      {"only"},
      {},
  };
  for (const std::vector<std::string_view>& texts : cases) {
    std::vector<std::string_view> sorted = texts;
    sort_by_text(sorted, [](std::string_view text) { return text; });
    std::vector<std::string_view> expected = texts;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(sorted, expected);
  }
}

}  // namespace
}  // namespace sidecar::base
