// The per-file search: the binary rule, the whole-content test, line
// selection by both scanning strategies, and the file-level outcomes.
#include "grep/search_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "regex/hir.h"
#include "support/fixture_tree.h"
#include "support/hir_reference.h"
#include "support/native_path.h"
#include "support/page_cache.h"
#include "support/system.h"

namespace sidecar::grep {
namespace {

using Lines = std::vector<std::pair<std::uint64_t, std::string>>;
using sidecar::testing::native;

class CollectingSink final : public LineSink {
 public:
  bool accept(std::uint64_t line_number, std::string_view line) override {
    lines.emplace_back(line_number, std::string(line));
    return lines.size() < wanted;
  }
  Lines lines;
  std::size_t wanted = SIZE_MAX;  // the scan is told to stop after this many
};

// A canonical directory opened for listing through the layer, as the walk
// opens the directories whose files it hands over.
platform::Handle open_directory(const std::string& path) {
  auto canonical = platform::canonicalize(path);
  if (!canonical.ok()) return platform::Handle();
  auto reached = platform::reach(canonical.value(), canonical.value());
  return reached.ok() ? std::move(reached.value().listing) : platform::Handle();
}

LineMatcher compile(std::string_view pattern) {
  base::Result<LineMatcher, std::string> matcher = compile_line_matcher(pattern);
  EXPECT_TRUE(matcher.ok()) << (matcher.ok() ? "" : matcher.error());
  return std::move(matcher).value();
}

std::pair<FileOutcome, Lines> search(std::string_view pattern, std::string_view contents) {
  FileSearcher searcher(compile(pattern));
  CollectingSink sink;
  FileOutcome outcome = search_contents(searcher, contents, sink);
  return {outcome, std::move(sink.lines)};
}

TEST(SearchContents, BinaryRule) {
  const std::string nul_at_100 = std::string(100, 'x') + '\0' + "x\n";
  const std::string nul_at_4095 = std::string(4095, 'x') + '\0' + "x\n";
  const std::string nul_at_4096 = std::string(4095, 'y') + "\n" + std::string("x\0x\n", 4);
  const std::string nul_at_4096_and_latin1 = nul_at_4096 + "\xE9";
  struct Case {
    std::string_view name;
    std::string_view contents;
    FileOutcome outcome;
  };
  const Case cases[] = {
      {"empty", "", FileOutcome::Scanned},
      {"NUL at 100", nul_at_100, FileOutcome::SkippedBinary},
      {"NUL at 4095", nul_at_4095, FileOutcome::SkippedBinary},
      {"NUL at 4096", nul_at_4096, FileOutcome::Scanned},
      {"NUL at 4096 and a Latin-1 byte", nul_at_4096_and_latin1, FileOutcome::SkippedBinary},
      {"Latin-1 byte", "caf\xE9 x\n", FileOutcome::SkippedBinary},
      {"UTF-16 with mark", std::string_view("\xFF\xFEx\0\n\0", 6), FileOutcome::SkippedBinary},
      {"UTF-16 mark, no NUL in reach", "\xFF\xFEx\n", FileOutcome::SkippedBinary},
      {"UTF-8 with mark", "\xEF\xBB\xBFx\n", FileOutcome::Scanned},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search("x", c.contents).first, c.outcome);
  }
  // A stray byte on either side of the validator's block edges.
  for (std::size_t at = 0; at < 70; ++at) {
    SCOPED_TRACE(at);
    std::string text(70, 'x');
    text[at] = '\xE9';
    EXPECT_EQ(search("x", text).first, FileOutcome::SkippedBinary);
  }
  // The NUL after the window is an ordinary byte of a selected line.
  EXPECT_EQ(search("x", nul_at_4096).second, (Lines{{2, std::string("x\0x\n", 4)}}));
}

TEST(SearchContents, SelectedLines) {
  struct Case {
    std::string_view pattern;
    std::string_view contents;
    Lines lines;
  };
  const Case cases[] = {
      // The whole-content test sees the file as one text.
      {"^import", "import a\n// x\nimport b\n", {{1, "import a\n"}, {3, "import b\n"}}},
      {"^import", "// x\nimport b\n", {}},
      {"(?m)^import", "// x\nimport b\n", {{2, "import b\n"}}},
      {";$", "a;\nb;\n", {}},
      {";$", "a;\nb\nc;", {{1, "a;\n"}, {3, "c;"}}},
      {"(?m);$", "a;\nb\nc;\n", {{1, "a;\n"}, {3, "c;\n"}}},
      // CRLF: the carriage return belongs to the content.
      {"(?m);$", "a;\r\nb;\r\n", {}},
      {";", "a;\r\nb\r\nc;d\r\n", {{1, "a;\r\n"}, {3, "c;d\r\n"}}},
      {"(?m);\\r$", "a;\r\nb;c\r\n", {{1, "a;\r\n"}}},
      {"b", "a\rb\n", {{1, "a\rb\n"}}},
      // The byte-order mark is searched by the whole-content test only.
      {"x", "\xEF\xBB\xBFx1\nx2\n", {{1, "x1\n"}, {2, "x2\n"}}},
      {"^x", "\xEF\xBB\xBFx1\n", {}},
      {"(?m)^x", "\xEF\xBB\xBFx1\nx2\n", {{1, "x1\n"}, {2, "x2\n"}}},
      // Nothing spans lines; the end after a final line feed is no line.
      {"a\\nb", "a\nb\n", {}},
      {"\\n", "a\nb\n", {}},
      {"a\\sb", "a\nb a b\n", {{2, "b a b\n"}}},
      {"(?m)^$", "a\n\nb\n\n", {{2, "\n"}, {4, "\n"}}},
      {"", "a\n\nb", {{1, "a\n"}, {2, "\n"}, {3, "b"}}},
      {"", "", {}},
      {"o", "foo boo\nx\n", {{1, "foo boo\n"}}},
      {"MAIN", "main\n", {}},
      {"(?i)main", "MAIN\nMain\nmane\n", {{1, "MAIN\n"}, {2, "Main\n"}}},
      {"a)|(b", "a\nc\nb\n", {{1, "a\n"}, {3, "b\n"}}},
      {"\\bword\\b", "word\nswordfish\n(word)\n", {{1, "word\n"}, {3, "(word)\n"}}},
      // CRLF anchors: matched line by line.
      {"(?mR);$", "a;\r\nb;\nc\r\n", {{1, "a;\r\n"}, {2, "b;\n"}}},
      {"(?mR)\\r$", "a\r\nb\r\r\n", {{1, "a\r\n"}, {2, "b\r\r\n"}}},
      // \B is tested between characters only, never inside é or ω.
      {"\\B", "\xC3\xA9\n\xCF\x89\n\xC3\xA9 a\nab\n\xC2\xBD\n", {{4, "ab\n"}, {5, "\xC2\xBD\n"}}},
      {"(?-u:\\B\\xA9)", "\xC3\xA9\nab\n", {{1, "\xC3\xA9\n"}}},
      // A script name alone is the Script property: U+3002 and U+30FC have
      // Hiragana only among their script extensions.
      {"\\p{Hiragana}", "\xE3\x81\x82\n\xE3\x80\x82\n\xE3\x83\xBC\n\xE3\x82\xA2\n", {{1, "\xE3\x81\x82\n"}}},
      {"\\p{scx=Hiragana}",
       "\xE3\x81\x82\n\xE3\x80\x82\n\xE3\x83\xBC\n\xE3\x82\xA2\n",
       {{1, "\xE3\x81\x82\n"}, {2, "\xE3\x80\x82\n"}, {3, "\xE3\x83\xBC\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pattern) + " in " + ::testing::PrintToString(c.contents));
    auto [outcome, lines] = search(c.pattern, c.contents);
    EXPECT_NE(outcome, FileOutcome::SkippedBinary);
    EXPECT_EQ(lines, c.lines);
  }
}

// A pattern whose every match needs a byte above ASCII is never run over an
// all-ASCII file: the file is not searched, as if the whole-content test had
// found nothing.
TEST(SearchContents, AsciiFileAndAPatternThatNeedsMore) {
  struct Case {
    std::string_view pattern;
    std::string_view contents;
    FileOutcome outcome;
    Lines lines;
  };
  const Case cases[] = {
      {"\\p{Greek}", "alpha\nbeta\n", FileOutcome::NotSearched, {}},
      {"\\p{Greek}", "", FileOutcome::NotSearched, {}},
      {"\\p{Greek}",
       "alpha\n\xCE\xB2"
       "eta\n",
       FileOutcome::Scanned,
       {{2,
         "\xCE\xB2"
         "eta\n"}}},
      {"\\p{Greek}",
       "\xEF\xBB\xBF"
       "alpha\n",
       FileOutcome::Scanned,
       {}},  // the mark is not ASCII
      // Can match the empty text, so it selects every line.
      {"\\p{Greek}*", "a\nb", FileOutcome::Scanned, {{1, "a\n"}, {2, "b"}}},
      {"(?-u)[\\x80-\\xFF]", "cafe\n", FileOutcome::NotSearched, {}},
      {"(?-u)[\\x80-\\xFF]", "cafe\ncaf\xC3\xA9\n", FileOutcome::Scanned, {{2, "caf\xC3\xA9\n"}}},
      // Word boundaries and anchors need nothing; what they sit beside does.
      {"\\b\\p{Greek}", "a b\n", FileOutcome::NotSearched, {}},
      {"^\\p{Greek}|\\p{Greek}$", "a\n", FileOutcome::NotSearched, {}},
      {"\\b", "a\n", FileOutcome::Scanned, {{1, "a\n"}}},
      // One part without a non-ASCII byte is enough to search.
      {"x\\p{Greek}|y", "y\n", FileOutcome::Scanned, {{1, "y\n"}}},
      {"x\\p{Greek}?", "x\n", FileOutcome::Scanned, {{1, "x\n"}}},
      {"x\\p{Greek}{0}", "x\n", FileOutcome::Scanned, {{1, "x\n"}}},
      {"x\\p{Greek}{1,}", "x\n", FileOutcome::NotSearched, {}},
      // U+212A KELVIN SIGN folds with the ASCII k.
      {"(?i)\\x{212A}", "k\n", FileOutcome::Scanned, {{1, "k\n"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.pattern) + " in " + ::testing::PrintToString(c.contents));
    auto [outcome, lines] = search(c.pattern, c.contents);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(lines, c.lines);
  }
}

TEST(SearchContents, OneMebibyteLine) {
  std::string line(1 << 20, 'z');
  line[line.size() / 2] = 'Q';
  const std::string contents = "a\n" + line + "\nb\n";
  auto [outcome, lines] = search("Q", contents);
  EXPECT_EQ(outcome, FileOutcome::Scanned);
  EXPECT_EQ(lines, (Lines{{2, line + "\n"}}));
}

// Both scanning strategies, and the whole search with its content test,
// against lines cut by hand and matched one by one with the reference
// matcher, over generated texts built from the bytes that matter here.
TEST(SearchContents, StrategiesAgreeWithALineByLineReference) {
  constexpr std::string_view PATTERNS[] = {"a",
                                           "ab",
                                           "",
                                           "^a",
                                           "a$",
                                           "^$",
                                           "(?m)^a",
                                           "(?m)b$",
                                           "(?m)^$",
                                           "\\bab\\b",
                                           "\\Bb",
                                           "a\\s*b",
                                           "(?s)a.b",
                                           "[^b]+",
                                           "a.*b",
                                           "\\n",
                                           "a\\nb",
                                           "[a\\n]b",
                                           "\\W",
                                           "\\s$",
                                           "\\r",
                                           "(?m)\\r$",
                                           "(?mR)a$",
                                           "(?mR)^b",
                                           "(?mR)^$",
                                           "(?R)a$",
                                           "(?i)A",
                                           "b{2}",
                                           "\xC3\xA9",
                                           "\\w+\\s\\w+",
                                           "^a|b$",
                                           "(?m)a$|^b",
                                           "\\A\\s*\\z",
                                           "(?-u:\\W)b",
                                           "(?-u:[\\x80-\\xFF])",
                                           "a*\xC3\xA9|\\b\xC3\xA9{2}",
                                           "\\B",
                                           "\\B.",
                                           ".\\B",
                                           "\\b{end-half}a?",
                                           "\\b{start-half}(?-u:\\xA9)",
                                           "(?-u:\\B)"};
  constexpr std::string_view PIECES[] = {"a", "b", "ab", " ", "\n", "\n", "\r", "\r\n", "\xC3\xA9", "_"};
  std::mt19937 random(20240611);
  for (std::string_view pattern : PATTERNS) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    std::string wrapped = "(?:" + std::string(pattern) + ")";
    base::Result<regex::Hir, std::string> hir = regex::parse_to_hir(wrapped, regex::Flags{});
    ASSERT_TRUE(hir.ok());
    const LineMatcher matcher = compile(pattern);
    FileSearcher searcher(matcher);
    for (int round = 0; round < 300; ++round) {
      std::string text;
      const int pieces = static_cast<int>(random() % 14);
      for (int i = 0; i < pieces; ++i) text += PIECES[random() % std::size(PIECES)];
      SCOPED_TRACE(::testing::PrintToString(text));

      Lines expected;
      std::uint64_t number = 1;
      for (std::size_t start = 0; start < text.size(); ++number) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t end = feed == std::string::npos ? text.size() : feed + 1;
        const std::string_view content(text.data() + start, (feed == std::string::npos ? end : feed) - start);
        if (regex::reference_search(hir.value(), content))
          expected.emplace_back(number, text.substr(start, end - start));
        start = end;
      }

      // Whole, and cut short by a sink that wants two lines only.
      const Lines first_two(expected.begin(), expected.begin() + std::min<std::size_t>(2, expected.size()));
      for (std::size_t wanted : {SIZE_MAX, std::size_t{2}}) {
        const Lines& want = wanted == 2 ? first_two : expected;
        CollectingSink by_line;
        by_line.wanted = wanted;
        scan_line_by_line(*matcher.regex, searcher.whole_scratch(), text, by_line);
        EXPECT_EQ(by_line.lines, want) << "line by line";
        if (matcher.line_regex) {
          CollectingSink remainder;
          remainder.wanted = wanted;
          scan_remainder(*matcher.line_regex, searcher.line_scratch(), text, remainder);
          EXPECT_EQ(remainder.lines, want) << "remainder search";
        }
      }
      // Only a whole-content test that runs and fails, or an all-ASCII text
      // and a pattern whose matches all need more, spare the scan.
      const bool ascii =
          std::all_of(text.begin(), text.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; });
      const bool whole_test_runs = !matcher.non_matching.contains('\n');
      CollectingSink whole;
      ASSERT_EQ(search_contents(searcher, text, whole),
                !regex::reference_search(hir.value(), text) &&
                        (whole_test_runs || (ascii && matcher.needs_non_ascii))
                    ? FileOutcome::NotSearched
                    : FileOutcome::Scanned);
      EXPECT_EQ(whole.lines, regex::reference_search(hir.value(), text) ? expected : Lines{})
          << "with the whole-content test";
    }
  }
}

// Opens the tree's top directory so that entries can name their files
// relative to it, as the walker hands them over.
class SearchFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tree_.file("small.txt", "hit\n").file("eleven.txt", "0123456789\n").file("empty.txt", "");
    if (testing::FixtureTree::can_make_links()) tree_.link("link.txt", "small.txt");
    has_fifo_ = testing::make_fifo(tree_.path("fifo")).empty();
    dir_ = open_directory(tree_.root());
    ASSERT_TRUE(dir_.valid());
  }

  std::pair<FileOutcome, Lines> search(std::string_view name, std::uint64_t max_file_bytes) {
    FileSearcher searcher(compile(""));
    CollectingSink sink;
    const platform::NativeString path = native(tree_.path(name));
    const platform::NativeString native_name = native(name);
    const workspace::WalkEntry entry{path, workspace::EntryKind::File, &dir_, native_name, 1};
    FileOutcome outcome = search_file(searcher, entry, max_file_bytes, sink);
    return {outcome, std::move(sink.lines)};
  }

  testing::FixtureTree tree_;
  platform::Handle dir_;
  bool has_fifo_ = false;
};

TEST_F(SearchFileTest, Outcomes) {
  struct Case {
    std::string_view name;
    std::uint64_t max_file_bytes;
    FileOutcome outcome;
    std::size_t lines;
  };
  std::vector<Case> cases = {
      {"eleven.txt", 11, FileOutcome::Scanned, 1},  // exactly at the limit
      {"eleven.txt", 10, FileOutcome::SkippedSize, 0}, {"empty.txt", 0, FileOutcome::Scanned, 0},
      {"small.txt", 0, FileOutcome::SkippedSize, 0},   {"vanished.txt", 100, FileOutcome::NotSearched, 0},
  };
  // Swapped for a link: never followed.
  if (testing::FixtureTree::can_make_links()) cases.push_back({"link.txt", 100, FileOutcome::NotSearched, 0});
  // Would block if opened for real (under Wine, a fifo of the Linux side).
  if (has_fifo_) cases.push_back({"fifo", 100, FileOutcome::NotSearched, 0});
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " max " + std::to_string(c.max_file_bytes));
    auto [outcome, lines] = search(c.name, c.max_file_bytes);
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(lines.size(), c.lines);
  }
}

// The buffer is reused from file to file; a large file after a small one
// and a small one after it must each be read whole and alone.
TEST_F(SearchFileTest, ReusedBufferReadsEachFileWhole) {
  std::string big;
  for (int i = 0; i < 30000; ++i) big += "line " + std::to_string(i) + "\n";
  tree_.file("big.txt", big);
  // Past the size at which buffers move to huge pages.
  std::string huge;
  for (int i = 0; i < 300000; ++i) huge += "line " + std::to_string(i) + "\n";
  tree_.file("huge.txt", huge);
  FileSearcher searcher(compile("(?m)^line (29999|299999)$|hit"));
  for (std::string_view name : {"small.txt", "big.txt", "small.txt", "huge.txt", "big.txt"}) {
    SCOPED_TRACE(name);
    CollectingSink sink;
    const platform::NativeString path = native(tree_.path(name));
    const platform::NativeString native_name = native(name);
    const workspace::WalkEntry entry{path, workspace::EntryKind::File, &dir_, native_name, 1};
    ASSERT_EQ(search_file(searcher, entry, 1 << 30, sink), FileOutcome::Scanned);
    const Lines expected = name == "big.txt"    ? Lines{{30000, "line 29999\n"}}
                           : name == "huge.txt" ? Lines{{30000, "line 29999\n"}, {300000, "line 299999\n"}}
                                                : Lines{{1, "hit\n"}};
    EXPECT_EQ(sink.lines, expected);
  }
}

// A file whose data has to come from the disk is read whole all the same,
// and the searcher says that its read waited, and how many reads in a row
// did; a file in memory, that none did. (Where the file system keeps files
// in memory, or cannot tell, there is nothing to see.)
TEST_F(SearchFileTest, TellsWhetherTheReadWaitedOnTheDisk) {
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  for (const char* name : {"cold1.txt", "cold2.txt"}) {
    tree_.file(name, text);
    if (!testing::drop_from_memory(tree_.path(name))) {
      GTEST_SKIP() << (platform::backend_name() == "windows"
                           ? "Windows has no call that drops one file's pages"
                           : "the file system keeps files in memory");
    }
  }

  FileSearcher searcher(compile("(?m)^line 19999$"));
  struct Read {
    const char* name;
    bool waited;
    std::uint32_t in_a_row;
  };
  for (const Read& read :
       {Read{"cold1.txt", true, 1}, Read{"cold2.txt", true, 2}, Read{"cold1.txt", false, 0}}) {
    SCOPED_TRACE(std::string(read.name) + (read.waited ? " cold" : " warm"));
    CollectingSink sink;
    const platform::NativeString path = native(tree_.path(read.name));
    const platform::NativeString native_name = native(read.name);
    const workspace::WalkEntry entry{path, workspace::EntryKind::File, &dir_, native_name, 1};
    ASSERT_EQ(search_file(searcher, entry, 1 << 30, sink), FileOutcome::Scanned);
    EXPECT_EQ(sink.lines, (Lines{{20000, "line 19999\n"}}));
    if (!searcher.read_probe().ask) {
      if (platform::backend_name() == "posix") {
        GTEST_SKIP() << "the portable backend has no way to ask whether a read would wait";
      }
      GTEST_SKIP() << "the file system cannot tell";
    }
    EXPECT_EQ(searcher.read_probe().waited, read.waited);
    EXPECT_EQ(searcher.read_probe().waits_in_a_row, read.in_a_row);
  }
}

// The size in the metadata only decides whether a file is read; the read
// itself goes to the end of the file, but never past max_file_bytes: a
// kernel file reports 0 bytes and may hold far more (pagemap maps the whole
// address space: hundreds of GiB), like a file that grows while it is read.
TEST(SearchFile, ReadsToTheEndWhateverTheMetadataSaidButNotPastTheLimit) {
  if (platform::backend_name() == "windows")
    GTEST_SKIP() << "Windows has no kernel files that say 0 bytes and hold more";
  const platform::Handle proc = open_directory("/proc/self");
  ASSERT_TRUE(proc.valid());
  struct Case {
    std::string_view name;
    std::uint64_t max_file_bytes;
    FileOutcome outcome;
    std::size_t lines;
  };
  constexpr Case CASES[] = {
      {"status", 1 << 20, FileOutcome::Scanned, 1},
      {"status", 0, FileOutcome::SkippedSize, 0},
      {"status", 8, FileOutcome::SkippedSize, 0},
      {"pagemap", 1 << 20, FileOutcome::SkippedSize, 0},
  };
  FileSearcher searcher(compile("^Name:"));
  for (const Case& c : CASES) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.max_file_bytes));
    CollectingSink sink;
    const platform::NativeString path = native("/proc/self/" + std::string(c.name));
    const platform::NativeString native_name = native(c.name);
    const workspace::WalkEntry entry{path, workspace::EntryKind::File, &proc, native_name, 1};
    EXPECT_EQ(search_file(searcher, entry, c.max_file_bytes, sink), c.outcome);
    ASSERT_EQ(sink.lines.size(), c.lines);
    if (c.lines > 0) {
      EXPECT_EQ(sink.lines[0].first, 1u);
    }
  }
}

}  // namespace
}  // namespace sidecar::grep
