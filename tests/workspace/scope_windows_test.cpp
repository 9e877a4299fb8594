// The text form of Windows paths: 16-bit units, an unpaired surrogate as
// U+FFFD, every backslash as '/', the \\?\ prefix kept; containment and the
// relative form by components; excluded names compared in 16-bit units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "workspace/scope.h"
#include "workspace/walk.h"

namespace sidecar::workspace {
namespace {

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

TEST(DisplayPath, TurnsUnitsIntoUtf8AndBackslashesIntoSlashes) {
  const std::string f(FFFD);
  struct Case {
    std::wstring in;
    std::string want;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\projects\\repo\\src\\main.c", "//?/C:/projects/repo/src/main.c"},
      {L"\\\\?\\UNC\\server\\share\\repo", "//?/UNC/server/share/repo"},
      {L"\\\\?\\Z:\\tmp/x", "//?/Z:/tmp/x"},
      {L"\\\\?\\C:\\", "//?/C:/"},  // no separator added or removed
      {L"\\\\?\\C:\\ws\\\x00E9t\x00E9", "//?/C:/ws/\xC3\xA9t\xC3\xA9"},
      {L"\\\\?\\C:\\Ws\\CON\\trail. ", "//?/C:/Ws/CON/trail. "},  // nothing else changes
      {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},                      // a surrogate pair: one code point
      {L"a\xD800"
       L"b",
       "a" + f + "b"},  // a high surrogate alone
      {L"a\xDC00"
       L"b",
       "a" + f + "b"},                                  // a low one alone
      {L"a\xD800", "a" + f},                            // a high one at the end
      {L"\xD800\xD800\xDC00", f + "\xF0\x90\x80\x80"},  // two highs: the first alone
      {L"\xDC00\xD800", f + f},                         // low before high: two alone
      {L"\\\\?\\C:\\ws\\x\xDBFF\\y", "//?/C:/ws/x" + f + "/y"},
      {L"\xFFFF\x0001", "\xEF\xBF\xBF\x01"},
      {L"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(display_path(c.in), c.want);
  }
}

TEST(DisplayRelative, StripsTheBaseComponentsOnly) {
  struct Case {
    std::wstring path, base;
    std::string want;
  };
  const Case cases[] = {
      {L"\\\\?\\C:\\work\\repo\\src\\main.c", L"\\\\?\\C:\\work\\repo", "src/main.c"},
      {L"\\\\?\\C:\\ws", L"\\\\?\\C:\\ws", ""},                  // relative to itself
      {L"\\\\?\\C:\\wsx\\a", L"\\\\?\\C:\\ws", "//?/C:/wsx/a"},  // not below: whole
      {L"\\\\?\\C:\\Ws\\a", L"\\\\?\\C:\\ws", "//?/C:/Ws/a"},    // no case folding
      {L"\\\\?\\D:\\ws\\a", L"\\\\?\\C:\\ws", "//?/D:/ws/a"},    // another drive
      {L"\\\\?\\C:\\etc\\hosts", L"\\\\?\\C:\\", "etc/hosts"},
      {L"\\\\?\\C:\\ws\\sub\\x", L"\\\\?\\C:\\ws\\", "sub/x"},
      {L"\\\\?\\UNC\\srv\\share\\ws\\a\\b", L"\\\\?\\UNC\\srv\\share", "ws/a/b"},
      {L"\\\\?\\C:\\ws\\a\xD800", L"\\\\?\\C:\\ws", "a\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(display_relative(c.path, c.base), c.want);
  }
}

TEST(PathStartsWith, ComparesPrefixesAndNamesAsComponents) {
  EXPECT_TRUE(path_starts_with(L"\\\\?\\C:\\ws\\a", L"\\\\?\\C:\\ws"));
  EXPECT_TRUE(path_starts_with(L"\\\\?\\c:\\ws\\a", L"\\\\?\\C:\\ws"));
  EXPECT_FALSE(path_starts_with(L"\\\\?\\C:\\wsx\\a", L"\\\\?\\C:\\ws"));
  EXPECT_FALSE(path_starts_with(L"\\\\?\\D:\\ws", L"\\\\?\\C:\\"));
  EXPECT_FALSE(path_starts_with(L"\\\\?\\UNC\\srv\\share\\ws", L"\\\\?\\UNC\\srv\\other"));
}

// The request's names are UTF-8; the listing's are 16-bit units.
TEST(ExcludedDirSet, MatchesListedNamesUnitForUnit) {
  const ExcludedDirSet set(
      std::vector<std::string>{"node_modules", "\xC3\xA9t\xC3\xA9", "\xF0\x9F\x98\x80", "a\\b"});
  EXPECT_TRUE(set.contains(L"node_modules"));
  EXPECT_TRUE(set.contains(L"\x00E9t\x00E9"));
  EXPECT_TRUE(set.contains(L"\xD83D\xDE00"));
  EXPECT_FALSE(set.contains(L"Node_Modules"));
  EXPECT_FALSE(set.contains(L"e\x0301t\x00E9"));  // no normalisation either
  EXPECT_FALSE(set.contains(L"\xD83D"));
  EXPECT_FALSE(set.contains(L"node_module"));
}

}  // namespace
}  // namespace sidecar::workspace
