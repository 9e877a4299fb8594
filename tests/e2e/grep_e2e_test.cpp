// "grep" through the real binary: which files are searched and counted,
// which lines are reported and how, their order, and the result cap.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/fixture_tree.h"
#include "support/run_binary.h"
#include "support/system.h"

namespace sidecar::testing {
namespace {

// One expected match as the reply spells it. The path is relative to the request's root and empty
// when the root is itself the file; lines count from 1; the text comes without its line ending.
struct Hit {
  std::string path;
  std::uint64_t line_number;
  std::string line;
};

// A directory that is walked counts in visited just as a file does, so a flat tree of five files
// gives 6. A skipped file stays in visited and is counted a second time under its reason.
struct Counts {
  std::uint64_t visited = 0;
  std::uint64_t skipped_size = 0;
  std::uint64_t skipped_binary = 0;
};

// An unset limit is left out of the request altogether, which is different from 0: that is sent
// and means a real limit of zero.
struct Budgets {
  std::optional<std::uint64_t> max_results;
  std::optional<std::uint64_t> max_file_bytes;
};

std::string grep_request(std::string_view root, std::string_view path, std::string_view pattern,
                         const Budgets& budgets = {}) {
  std::string request = "{\"op\":\"grep\",\"root\":" + json_quote(root) + ",\"path\":" + json_quote(path) +
                        ",\"pattern\":" + json_quote(pattern);
  if (budgets.max_results) request += ",\"max_results\":" + std::to_string(*budgets.max_results);
  if (budgets.max_file_bytes) request += ",\"max_file_bytes\":" + std::to_string(*budgets.max_file_bytes);
  return request + "}";
}

// Hits are written in the order given, so the text comparison checks the order of the reply as
// well as its content.
std::string matches_json(const std::vector<Hit>& hits) {
  std::string out = "[";
  for (const Hit& hit : hits) {
    // The opening bracket is already in the string, so a size above 1 means that an element came
    // before and a comma is due.
    if (out.size() > 1) out += ",";
    out += "{\"path\":" + json_quote(hit.path) + ",\"line_number\":" + std::to_string(hit.line_number) +
           ",\"line\":" + json_quote(hit.line) + "}";
  }
  return out + "]";
}

// Builds the full expected text, newline included, so key order and spacing are part of what is
// tested. The # stands where mask_elapsed puts one in the real output, since the time differs from
// run to run. An empty reason becomes null, which says the search was not cut short.
std::string grep_reply(const std::vector<Hit>& hits, const Counts& counts, std::string_view reason = "") {
  return "{\"ok\":true,\"backend\":\"vorasek-search-sidecar\",\"op\":\"grep\",\"matches\":" +
         matches_json(hits) + ",\"paths\":[],\"visited\":" + std::to_string(counts.visited) +
         ",\"files_skipped_size\":" + std::to_string(counts.skipped_size) +
         ",\"files_skipped_binary\":" + std::to_string(counts.skipped_binary) +
         ",\"dirs_pruned\":0,\"elapsed_ms\":#,\"truncated_reason\":" +
         (reason.empty() ? std::string("null") : json_quote(reason)) + ",\"error\":null}\n";
}

// Runs one request against one tree and compares the whole reply.
struct Case {
  std::string name;
  std::string pattern;
  std::vector<Hit> hits;
  Counts counts;
  Budgets budgets = {};
};

// Root and target are both the top of the tree, so reported paths start there. No reason is passed
// on to grep_reply, so a case whose search is cut short cannot pass here; ResultCap builds its own
// replies for that.
void expect_replies(const FixtureTree& tree, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_sidecar(grep_request(tree.root(), tree.root(), c.pattern, c.budgets));
    EXPECT_EQ(mask_elapsed(r.out), grep_reply(c.hits, c.counts));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Grep, WholeContentTestAndLineText) {
  FixtureTree tree;
  // In crlf.txt a carriage return stands between the semicolon and the newline, so (?m);$ fails on
  // the content even though the reported line text is "a;". The pattern a;\r?\nb is the reverse:
  // it matches the content, but no single line holds both parts, so nothing is reported.
  tree.file("imports.txt", "import a\n// x\nimport b\n")
      .file("comment.txt", "// first\nimport c\n")
      .file("crlf.txt", "a;\r\nb; c\r\nlast\r")
      .file("bom.txt", "\xEF\xBB\xBFx = 1;\ny\n")
      .file("tail.txt", "p;\nq;");
  // Five files and the root directory.
  const Counts counts{6, 0, 0};
  expect_replies(
      tree,
      {
          {"^ is the start of the file",
           "^import",
           {{"imports.txt", 1, "import a"}, {"imports.txt", 3, "import b"}},
           counts},
          {"(?m)^ is the start of any line",
           "(?m)^import",
           {{"comment.txt", 2, "import c"}, {"imports.txt", 1, "import a"}, {"imports.txt", 3, "import b"}},
           counts},
          {"$ is the very end of the file", ";$", {{"tail.txt", 1, "p;"}, {"tail.txt", 2, "q;"}}, counts},
          {"the carriage return belongs to the content",
           "(?m);$",
           {{"bom.txt", 1, "x = 1;"}, {"tail.txt", 1, "p;"}, {"tail.txt", 2, "q;"}},
           counts},
          {"CRLF line text",
           ";",
           {{"bom.txt", 1, "x = 1;"},
            {"crlf.txt", 1, "a;"},
            {"crlf.txt", 2, "b; c"},
            {"tail.txt", 1, "p;"},
            {"tail.txt", 2, "q;"}},
           counts},
          {"a last line keeps its lone carriage return", "last", {{"crlf.txt", 3, "last\r"}}, counts},
          {"the byte-order mark is not part of line 1", "x =", {{"bom.txt", 1, "x = 1;"}}, counts},
          {"the whole-content test sees the mark", "^x", {}, counts},
          {"a line with many hits once",
           "/",
           {{"comment.txt", 1, "// first"}, {"imports.txt", 2, "// x"}},
           counts},
          {"nothing spans lines", "a;\\r?\\nb", {}, counts},
      });
}

// Two corners of the pattern dialect, line by line: a script name alone
// selects by Script (the ideographic full stop and the prolonged sound mark
// have Hiragana only among their script extensions), and \B is tested
// between characters only, so it holds nowhere in a line of é or ω.
TEST(Grep, ScriptNamesAndBoundariesBetweenCharacters) {
  FixtureTree tree;
  // For \B, "ab" has a place between two word characters, and a line with no word character has it
  // at its ends. "é a" has none: each of its four positions lies between a word character and a
  // space or an end of the line.
  tree.file("ja.txt", "\xE3\x81\xB2\xE3\x82\x89\n\xE3\x80\x82\n\xE3\x83\xBC\n\xE6\xBC\xA2\n")
      .file("words.txt", "\xC3\xA9\n\xCF\x89\n\xC3\xA9 a\nab\n\xC2\xBD\n");
  const Counts counts{3, 0, 0};
  expect_replies(
      tree, {
                {"a lone script name is Script",
                 "\\p{Hiragana}",
                 {{"ja.txt", 1, "\xE3\x81\xB2\xE3\x82\x89"}},
                 counts},
                {"sc= is Script", "\\p{sc=Hira}", {{"ja.txt", 1, "\xE3\x81\xB2\xE3\x82\x89"}}, counts},
                {"scx= is Script_Extensions",
                 "\\p{scx=Hiragana}",
                 {{"ja.txt", 1, "\xE3\x81\xB2\xE3\x82\x89"},
                  {"ja.txt", 2, "\xE3\x80\x82"},
                  {"ja.txt", 3, "\xE3\x83\xBC"}},
                 counts},
                {"Script_Extensions= is Script_Extensions",
                 "\\p{Script_Extensions=Han}",
                 {{"ja.txt", 2, "\xE3\x80\x82"}, {"ja.txt", 4, "\xE6\xBC\xA2"}},
                 counts},
                {"Han alone leaves out the full stop", "\\p{Han}", {{"ja.txt", 4, "\xE6\xBC\xA2"}}, counts},
                {"\\B between characters only",
                 "\\B",
                 {{"ja.txt", 1, "\xE3\x81\xB2\xE3\x82\x89"},
                  {"ja.txt", 2, "\xE3\x80\x82"},
                  {"words.txt", 4, "ab"},
                  {"words.txt", 5, "\xC2\xBD"}},
                 counts},
                {"(?-u:\\B) between bytes",
                 "(?-u:\\B\\xA9)",
                 {{"words.txt", 1, "\xC3\xA9"}, {"words.txt", 3, "\xC3\xA9 a"}},
                 counts},
            });
}

// A pattern of which some part can match or assert inside a character (a
// byte class or a literal that is not whole characters, (?-u:.), (?-u:\B))
// is searched byte by byte as a whole, so its \B holds inside é as well;
// \b, the line anchors and a byte literal that spells whole characters do
// not change it. One line, é.
TEST(Grep, PatternsSearchedByteByByte) {
  FixtureTree tree;
  // Offset 0 is before the character, 1 between its two bytes and 2 after it. Whole characters
  // offer only 0 and 2, both word boundaries, so a \B that holds within this line must hold at
  // offset 1.
  tree.file("e.txt", "\xC3\xA9\n");
  const Counts counts{2, 0, 0};
  // A match of one byte, or of no width at all, still reports the whole line.
  const std::vector<Hit> selected = {{"e.txt", 1, "\xC3\xA9"}};
  // In the last two cases the search does go byte by byte, yet finds nothing: ^ holds at offset 0,
  // where the byte is C3 and not A9, and $ does not hold at offset 1, right after C3.
  expect_replies(tree, {
                           {"\\B beside (?-u:\\B)", "\\B(?-u:\\B)", selected, counts},
                           {"\\B or a byte", "\\B|(?-u:\\xE2)", selected, counts},
                           {"a byte or \\B", "(?-u:\\xA8)|\\B", selected, counts},
                           {"\\B then any byte", "\\B(?-u:.)", selected, counts},
                           {"(?-u:\\B) alone", "(?-u:\\B)", selected, counts},
                           {"case folding keeps the byte", "(?i)\\B(?-u:\\xA9)", selected, counts},
                           {"(?m)$ after the character", "(?m)\\B(?-u:.)$", selected, counts},
                           {"^ before the character", "^(?-u:.)\\B", selected, counts},
                           {"\\B alone", "\\B", {}, counts},
                           {"\\B or an ASCII byte", "\\B|(?-u:a)", {}, counts},
                           {"\\B or an ASCII class", "\\B|(?-u:[a-z])", {}, counts},
                           {"\\B or bytes that are whole characters", "\\B|(?-u:\\xC3\\xA9)x", {}, counts},
                           {"\\b stays between characters", "\\b(?-u:\\xA9)|(?-u:\\xE2)", {}, counts},
                           {"(?m)^ stays at the line's start", "(?m)^\\B(?-u:\\xA9)", {}, counts},
                           {"(?m)$ stays at the line's end", "(?m)(?-u:\\xC3)\\B$", {}, counts},
                       });
}

TEST(Grep, SizeLimit) {
  FixtureTree tree;
  // Ten digits and a newline make 11 bytes. The limit is inclusive: 11 lets the file through and
  // 10 skips it. With limit 0 the empty file is not over the limit, so only one skip is counted,
  // and having no lines it gives no hit even for (?m)^.
  tree.file("eleven.txt", "0123456789\n").file("empty.txt", "");
  expect_replies(tree,
                 {
                     {"exactly at the limit", "0", {{"eleven.txt", 1, "0123456789"}}, {3, 0, 0}, {{}, 11}},
                     {"one byte over", "0", {}, {3, 1, 0}, {{}, 10}},
                     {"limit 0: empty files are still read", "(?m)^", {}, {3, 1, 0}, {{}, 0}},
                 });
}

// All five files contain an x, so one wrongly taken for text would add a hit as well as change the
// count of 3.
TEST(Grep, BinaryRule) {
  FixtureTree tree;
  std::string nul_at_100(200, 'x');
  nul_at_100[100] = '\0';
  // The y's and the newline fill offsets 0 to 4095, so the second line starts at 4096 and its NUL
  // is at 4097. The explicit length 4 is needed because a plain C string would end at the NUL.
  std::string nul_at_4096 = std::string(4095, 'y') + "\n" + std::string("x\0x\n", 4);
  // The three files counted as binary are nul100.txt, with its early NUL, and latin1.txt and
  // utf16.txt, whose bytes are not valid UTF-8.
  tree.file("nul100.txt", nul_at_100)
      .file("nul4096.txt", nul_at_4096)
      .file("latin1.txt", "caf\xE9 x\n")
      .file("utf16.txt", std::string_view("\xFF\xFEx\0\n\0", 6))
      .file("plain.txt", "x\n");
  expect_replies(tree, {
                           {"NUL past the window is searched and reported",
                            "x",
                            {{"nul4096.txt", 2, std::string("x\0x", 3)}, {"plain.txt", 1, "x"}},
                            {6, 0, 3}},
                       });
}

TEST(Grep, OrderAndPaths) {
  FixtureTree tree;
  // These names tell two orders apart. Compared as whole strings, '-' and '.' sort before '/',
  // which would put a/b.txt last; compared component by component, "a" is a prefix of "a-b.txt"
  // and "a.txt" and comes before both. B.txt leads because upper case sorts first by byte value.
  tree.file("t/a/b.txt", "hit\n")
      .file("t/a-b.txt", "hit\nhit\n")
      .file("t/B.txt", "hit\n")
      .file("t/a.txt", "hit\n")
      .file("u/sub/dir/a.txt", "hit\n");
  // Each case holds its finished reply, as root and target may differ here and expect_replies uses
  // one directory for both.
  struct PathCase {
    std::string name;
    std::string root;
    std::string path;
    std::string reply;
  };
  // A target below the root changes what is walked but not how paths are written: they still start
  // at the root. The directories between the two are not counted, so u/sub/dir gives 2, itself and
  // its file.
  const PathCase cases[] = {
      {"component order", tree.path("t"), tree.path("t"),
       grep_reply({{"B.txt", 1, "hit"},
                   {"a/b.txt", 1, "hit"},
                   {"a-b.txt", 1, "hit"},
                   {"a-b.txt", 2, "hit"},
                   {"a.txt", 1, "hit"}},
                  {6, 0, 0})},
      {"target below the root", tree.root(), tree.path("u/sub/dir"),
       grep_reply({{"u/sub/dir/a.txt", 1, "hit"}}, {2, 0, 0})},
      {"root that is a file", tree.path("t/a.txt"), tree.path("t/a.txt"),
       grep_reply({{"", 1, "hit"}}, {1, 0, 0})},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_sidecar(grep_request(c.root, c.path, "hit"));
    EXPECT_EQ(mask_elapsed(r.out), c.reply);
    EXPECT_EQ(r.exit_status, 0);
  }
}

// The first lines of the only file are kept, numbered as in the file.
TEST(Grep, ResultCap) {
  FixtureTree tree;
  tree.file("only.txt", "hit 1\nmiss\nhit 3\nhit 4\n");
  struct CapCase {
    std::uint64_t max_results;
    std::vector<Hit> hits;
    std::string_view reason;
  };
  const CapCase cases[] = {
      {3, {{"only.txt", 1, "hit 1"}, {"only.txt", 3, "hit 3"}, {"only.txt", 4, "hit 4"}}, ""},
      {2, {{"only.txt", 1, "hit 1"}, {"only.txt", 3, "hit 3"}}, "max_results"},
      {0, {}, "max_results"},
  };
  for (const CapCase& c : cases) {
    SCOPED_TRACE(c.max_results);
    RunResult r = run_sidecar(grep_request(tree.root(), tree.root(), "hit", {c.max_results, {}}));
    EXPECT_EQ(mask_elapsed(r.out), grep_reply(c.hits, {2, 0, 0}, c.reason));
  }
}

TEST(Grep, OneMebibyteLineReportedWhole) {
  FixtureTree tree;
  // The line is 1048576 bytes long and has a single Q near its start, so a reply that cut the
  // text, or gave only the part around the match, would differ.
  std::string line(1 << 20, 'w');
  line[12345] = 'Q';
  tree.file("long.txt", "a\n" + line + "\n");
  RunResult r = run_sidecar(grep_request(tree.root(), tree.root(), "Q"));
  EXPECT_EQ(mask_elapsed(r.out), grep_reply({{"long.txt", 2, line}}, {2, 0, 0}));
}

TEST(Grep, UnreadableFileCountsAsBinary) {
  // Without enforced permissions the closed files would simply be read and the expected counts
  // could not come out, so the test is skipped.
  if (windows_target() && !permissions_hold()) {
    GTEST_SKIP() << "no file can be closed to this process here: Windows tests set no access rules, and a "
                    "wineserver with root's capabilities opens every file";
  }
  FixtureTree tree;
  tree.file("open.txt", "hit\n").file("closed.txt", "hit\n").chmod("closed.txt", 0);
  // This file has 12 bytes, over the limit of 5 sent below, while the other two have 4. Only
  // closed.txt gets as far as being opened and failing.
  tree.file("big-closed.txt", "hit hit hit\n").chmod("big-closed.txt", 0);
  // A process with root's rights ignores mode bits, so the run must give up that override for mode
  // 0 to have an effect.
  RunResult r = run_without_read_override(grep_request(tree.root(), tree.root(), "hit", {{}, 5}));
  // The size test comes first: the larger closed file counts as too large.
  EXPECT_EQ(mask_elapsed(r.out), grep_reply({{"open.txt", 1, "hit"}}, {4, 1, 1}));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
}

// Regression: a target directory that may be listed but not entered (read
// permission without search permission) was reached and then failed to
// list, and the reply counted 2 entries. It is listed like any other
// directory: the directory, its file (which cannot be opened or looked at,
// so it counts in nothing else), its subdirectory and that one's listing
// error.
TEST(Grep, TargetThatMayBeListedButNotEnteredIsListed) {
  if (windows_target() && !permissions_hold()) {
    GTEST_SKIP() << "no directory can be closed to this process here: Windows tests set no access rules, and "
                    "a wineserver with root's capabilities opens every one";
  }
  FixtureTree tree;
  // The mode is set last, since without search permission an ordinary user could no longer create
  // files below the directory.
  tree.file("listable/f.txt", "hit\n").file("listable/d/g.txt", "hit\n").chmod("listable", 0444);
  RunResult r = run_without_read_override(grep_request(tree.root(), tree.path("listable"), "hit"));
  // Unlike closed.txt in the test above, f.txt does not add to the binary count. The listing error
  // does not make the request fail either: the reply is a success with status 0 and nothing on
  // standard error.
  EXPECT_EQ(mask_elapsed(r.out), grep_reply({}, {4, 0, 0}));
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace sidecar::testing
