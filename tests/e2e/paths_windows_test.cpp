// What only Windows answers, through the real binary: glob paths with the
// slash form of the \\?\ prefix, the forms a root may be given in (slashes,
// relative, "..", verbatim, another letter case, a drive's root, another
// drive, past 260 units), WinAPI's refusal of a NUL; and names that Win32
// rules would change or refuse, fifos and names in two cases of the Linux
// side under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_tree.h"
#include "support/run_binary.h"
#include "support/system.h"

namespace sidecar::testing {
namespace {

std::string request(std::string_view op, std::string_view root, std::string_view path,
                    std::string_view pattern) {
  return "{\"op\":" + json_quote(op) + ",\"root\":" + json_quote(root) + ",\"path\":" + json_quote(path) +
         ",\"pattern\":" + json_quote(pattern) + ",\"max_results\":1000}";
}

std::string counts(std::uint64_t visited, std::uint64_t binary = 0) {
  return ",\"visited\":" + std::to_string(visited) +
         ",\"files_skipped_size\":0,\"files_skipped_binary\":" + std::to_string(binary) +
         ",\"dirs_pruned\":0,\"elapsed_ms\":#,\"truncated_reason\":null,\"error\":null}\n";
}

std::string glob_reply(const std::vector<std::string>& paths, std::uint64_t visited) {
  std::string list;
  for (const std::string& path : paths) list += (list.empty() ? "" : ",") + json_quote(path);
  return "{\"ok\":true,\"backend\":\"vorasek-search-sidecar\",\"op\":\"glob\",\"matches\":[],\"paths\":[" +
         list + "]" + counts(visited);
}

// Each hit is a path and the line "hit" on line 1.
std::string grep_reply(const std::vector<std::string>& files, std::uint64_t visited,
                       std::uint64_t binary = 0) {
  std::string list;
  for (const std::string& file : files) {
    list += (list.empty() ? "" : ",") + std::string("{\"path\":") + json_quote(file) +
            ",\"line_number\":1,\"line\":\"hit\"}";
  }
  return "{\"ok\":true,\"backend\":\"vorasek-search-sidecar\",\"op\":\"grep\",\"matches\":[" + list +
         "],\"paths\":[]" + counts(visited, binary);
}

std::string error_reply(std::string_view op, std::string_view code, std::string_view message) {
  return "{\"ok\":false,\"backend\":\"vorasek-search-sidecar\",\"op\":" + json_quote(op) +
         ",\"matches\":[],\"paths\":[],\"visited\":0,\"files_skipped_size\":0,\"files_skipped_binary\":0,"
         "\"dirs_pruned\":0,\"elapsed_ms\":0,\"truncated_reason\":null,\"error\":{\"code\":" +
         json_quote(code) + ",\"message\":" + json_quote(message) + "}}\n";
}

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::string slashed(std::string text) {
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

TEST(WindowsPaths, RootsInEveryFormGiveTheSameCanonicalAnswer) {
  FixtureTree tree;
  tree.file("ws/sub/a.txt", "hit\n").file("ws/b.txt", "hit\n").file("wsx/c.txt", "hit\n");
  const std::string ws = tree.path("ws");        // \\?\C:\...\ws
  const std::string plain = ws.substr(4);        // C:\...\ws
  const std::string drive = plain.substr(0, 3);  // C:\ (under Wine the prefix's drive)
  const std::string listed = glob_reply({slashed(ws) + "/b.txt", slashed(ws) + "/sub/a.txt"}, 4);
  struct Case {
    std::string name, op, root, path, reply;
  };
  std::vector<Case> cases = {
      {"a glob path begins with the prefix's slash form", "glob", plain, plain, listed},
      {"slashes for separators", "glob", slashed(plain), slashed(plain), listed},
      {"the verbatim form", "glob", ws, ws, listed},
      {"another letter case: the names as stored", "glob", upper(plain), upper(plain), listed},
      {"relative to the working directory", "glob", "ws", ".\\ws", listed},
      {"with ..", "glob", "ws\\sub\\..", "wsx\\..\\ws", listed},
      {"grep paths are relative to the root, with '/'", "grep", plain, plain + "\\sub",
       grep_reply({"sub/a.txt"}, 2)},
      {"the root of a drive", "grep", drive, plain,
       grep_reply({slashed(plain.substr(3)) + "/b.txt", slashed(plain.substr(3)) + "/sub/a.txt"}, 4)},
      {"a sibling that begins with the root's name", "glob", plain, tree.path("wsx"),
       error_reply("glob", "sandbox_escape", "path escapes root")},
      {"a NUL, refused before the system is asked", "grep", plain, plain + std::string("\0x", 2),
       error_reply("grep", "bad_path",
                   "canonicalize " + plain + std::string("\0x", 2) +
                       ": strings passed to WinAPI cannot contain NULs")},
  };
  if (under_wine()) {
    // Wine's Z: drive is the Linux side's "/".
    cases.push_back({"a target on another drive", "glob", plain, "Z:\\tmp",
                     error_reply("glob", "sandbox_escape", "path escapes root")});
  }
  RunOptions in_tree;
  in_tree.cwd = tree.root();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult r =
        run_sidecar(request(c.op, c.root, c.path, c.op == "glob" ? "**/*.txt" : "hit"), in_tree);
    const bool ok = c.reply.starts_with("{\"ok\":true");
    EXPECT_EQ(ok ? mask_elapsed(r.out) : r.out, c.reply);
    EXPECT_EQ(r.exit_status, ok ? 0 : 2);
    EXPECT_EQ(r.err, "");
  }
}

// A root past the 260 units a plain Windows path may have: made verbatim
// before it is opened; its final name, past the 264 units at which Wine 8's
// final-path-name query fails, asked for another way.
TEST(WindowsPaths, ARootPastMaxPath) {
  FixtureTree tree;
  std::string relative = "deep";
  while (tree.path(relative).size() < 400) relative += "/" + std::string(60, 'n');
  tree.file(relative + "/a.txt", "hit\n");
  const std::string deep = tree.path(relative);
  const RunResult r = run_sidecar(request("glob", deep.substr(4), deep.substr(4), "*"));
  EXPECT_EQ(mask_elapsed(r.out), glob_reply({slashed(deep) + "/a.txt"}, 2));
  EXPECT_EQ(r.exit_status, 0);
}

TEST(WindowsPaths, TheZDriveOfWineInGlobPaths) {
  if (!under_wine()) GTEST_SKIP() << "the Z: drive is Wine's";
  FixtureTree tree;
  const std::string on_linux =
      "/tmp/sidecar-z-" + std::to_string(std::hash<std::string>{}(tree.root()) % 1000000);
  ASSERT_EQ(run_on_linux_side("rm -rf " + on_linux + " && mkdir -p " + on_linux + "/d && echo hit > " +
                              on_linux + "/d/z.txt"),
            0);
  const std::string z = "Z:" + slashed(on_linux);
  const RunResult r = run_sidecar(request("glob", z, z, "**"));
  run_on_linux_side("rm -rf " + on_linux);
  EXPECT_EQ(mask_elapsed(r.out), glob_reply({"//?/Z:" + on_linux + "/d/z.txt"}, 3));
}

// Reserved device names and trailing dots and spaces are files like any
// other: reached as stored, never as the devices Win32 would name.
TEST(WindowsNames, ReservedNamesAndTrailingDotsAndSpacesAreSearched) {
  FixtureTree tree;
  for (const char* name : {"CON", "nul.txt", "aux.c", "dots...", "space ", "COM1"}) tree.file(name, "hit\n");
  const RunResult r = run_sidecar(request("grep", tree.root(), tree.root(), "hit"));
  EXPECT_EQ(mask_elapsed(r.out), grep_reply({"COM1", "CON", "aux.c", "dots...", "nul.txt", "space "}, 7));
  EXPECT_EQ(r.exit_status, 0);
}

// Under Wine: what the Linux side holds and Windows would not. A fifo is a
// plain file in the listing, never read (reading it would block); names
// with characters Win32 forbids are listed, and those Wine cannot open by
// name (its NT names refuse '*', '?', '<', '>', '|', '"' and take '\' as a
// separator) are counted in nothing else; names that differ only in case
// are two files, each read as itself.
TEST(WindowsNames, WhatTheLinuxSideHoldsUnderWine) {
  if (!under_wine()) GTEST_SKIP() << "the Linux side is Wine's";
  FixtureTree tree;
  tree.file("plain.txt", "hit\n");
  const std::string top = linux_path_of(tree.root());
  ASSERT_EQ(run_on_linux_side(
                "cd '" + top +
                "' && mkfifo fifo && for n in 'a|b' 'a<b' 'a*b' 'a\\b' 'a:b'; do echo hit > \"$n\"; done && "
                "echo hit > Same.txt && printf 'x\\nhit\\n' > same.txt"),
            0);
  RunOptions options;
  options.timeout = std::chrono::seconds(20);
  const RunResult grep = run_sidecar(request("grep", tree.root(), tree.root(), "hit"), options);
  ASSERT_FALSE(grep.timed_out) << "the fifo was read";
  EXPECT_EQ(mask_elapsed(grep.out),
            "{\"ok\":true,\"backend\":\"vorasek-search-sidecar\",\"op\":\"grep\",\"matches\":["
            "{\"path\":\"Same.txt\",\"line_number\":1,\"line\":\"hit\"},"
            "{\"path\":\"a:b\",\"line_number\":1,\"line\":\"hit\"},"
            "{\"path\":\"plain.txt\",\"line_number\":1,\"line\":\"hit\"},"
            "{\"path\":\"same.txt\",\"line_number\":2,\"line\":\"hit\"}],\"paths\":[]" +
                counts(10));
  EXPECT_EQ(grep.exit_status, 0);
  const RunResult glob = run_sidecar(request("glob", tree.root(), tree.root(), "**"), options);
  const std::string at = slashed(tree.root());
  EXPECT_EQ(mask_elapsed(glob.out),
            glob_reply({at + "/Same.txt", at + "/a*b", at + "/a/b", at + "/a:b", at + "/a<b", at + "/a|b",
                        at + "/fifo", at + "/plain.txt", at + "/same.txt"},
                       10));
}

}  // namespace
}  // namespace sidecar::testing
