// The text form of paths and component-wise containment in POSIX path
// syntax: '/' alone separates, a backslash is a byte of a name, names are
// bytes that need not be UTF-8.
#include <gtest/gtest.h>

#include <string>

#include "workspace/scope.h"

namespace sidecar::workspace {
namespace {

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

TEST(PathStartsWith, ComparesWholeComponents) {
  struct Case {
    std::string_view path, base;
    bool want;
  };
  constexpr Case cases[] = {
      {"/ws", "/ws", true},    {"/ws/a/b", "/ws", true},     {"/wsx/a", "/ws", false},
      {"/ws", "/ws/a", false}, {"/w", "/ws", false},         {"/anything", "/", true},
      {"/", "/", true},        {"/ws/a", "/ws/", true},      {"ws/a", "/ws", false},
      {"/Ws/a", "/ws", false}, {"/ws/a\\b", "/ws/a", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " vs " + std::string(c.base));
    EXPECT_EQ(path_starts_with(c.path, c.base), c.want);
  }
}

TEST(DisplayPath, ReplacesEachMaximalInvalidSequenceOnce) {
  const std::string f(FFFD);
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"/ws/plain.txt", "/ws/plain.txt"},
      {"/ws/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80",
       "/ws/\xC3\xA9t\xC3\xA9/\xF0\x9F\x98\x80"},  // valid multi-byte
      {"a\\b\\c", "a\\b\\c"},                      // a backslash is a name byte on Linux
      {"line\nfeed", "line\nfeed"},
      {"\xFF", f},
      {"\xFF\xFE", f + f},         // two bytes that start nothing: two
      {"x\xF0\x9F\x98", "x" + f},  // truncated four-byte sequence: one
      {"\xF0\x9F\x98y", f + "y"},
      {"\xE2\x82", f},
      {"\x80\x80", f + f},                       // lone continuation bytes
      {"\xC0\xAF", f + f},                       // overlong: C0 never starts a sequence
      {"\xE0\x80\xAF", f + f + f},               // overlong three-byte form
      {"\xED\xA0\x80", f + f + f},               // surrogate
      {"\xF4\x90\x80\x80", f + f + f + f},       // above U+10FFFF
      {"\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},  // U+10FFFF itself
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(display_path(c.in), c.want);
  }
}

TEST(DisplayRelative, StripsTheBaseComponentsOnly) {
  struct Case {
    std::string_view path, base, want;
  };
  constexpr Case cases[] = {
      {"/ws/a/b.txt", "/ws", "a/b.txt"},
      {"/ws", "/ws", ""},  // relative to itself
      {"/ws/f.txt", "/ws/f.txt", ""},
      {"/wsx/a", "/ws", "/wsx/a"},  // not below: whole
      {"/etc/hosts", "/", "etc/hosts"},
      {"/ws/sub/x", "/ws/", "sub/x"},
      {"/ws/a\\b/\xFF", "/ws", "a\\b/\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " vs " + std::string(c.base));
    EXPECT_EQ(display_relative(c.path, c.base), c.want);
  }
}

}  // namespace
}  // namespace sidecar::workspace
