// The same request gives the same reply: cut by max_visited or max_results
// mid-directory and mid-file, a request run again and again answers exactly
// what one thread walking the tree in its canonical order would (depth
// first, names in byte order), as a small reference walk here computes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "support/fixture_tree.h"
#include "support/run_binary.h"

namespace sidecar::testing {
namespace {

// Checks the binary against a second, much simpler implementation of the same search. grow() fills
// a tree, request() turns a mode and a pair of limits into JSON, and ReferenceWalk applies the
// same mode and limits to that tree in one thread and renders the reply to expect. The binary then
// runs repeatedly and must print that text each time, with only the elapsed time masked. request()
// spells the needle out itself, so a new value has to go there as well.
constexpr std::string_view NEEDLE = "needle";
constexpr std::uint64_t MAX_FILE_BYTES = 2000;
const std::vector<std::string> EXCLUDED = {"node_modules", "skip"};

struct Limits {
  std::uint64_t max_visited;
  std::uint64_t max_results;
};

// What one thread walking in canonical order counts and collects.
class ReferenceWalk {
 public:
  ReferenceWalk(bool grep, std::string root, Limits limits)
      : grep_(grep), root_(std::move(root)), limits_(limits) {}

  std::string reply() {
    walk(root_);
    std::string out = "{\"ok\":true,\"backend\":\"vorasek-search-sidecar\",\"op\":\"";
    out += grep_ ? "grep\",\"matches\":[" : "glob\",\"matches\":[],\"paths\":[";
    // The walk finishes everything under a before it enters a-b, but as whole paths a-b/d0 comes
    // ahead of a/d0, since '-' (0x2D) is below '/' (0x2F). Sorting after the cut leaves the choice
    // of paths to the walk's order.
    if (!grep_) std::sort(paths_.begin(), paths_.end());
    for (std::size_t i = 0; i < (grep_ ? matches_.size() : paths_.size()); ++i) {
      if (i > 0) out += ",";
      out += grep_ ? matches_[i] : json_quote(paths_[i]);
    }
    out += grep_ ? "],\"paths\":[]" : "]";
    out += ",\"visited\":" + std::to_string(visited_) +
           ",\"files_skipped_size\":" + std::to_string(skipped_size_) +
           ",\"files_skipped_binary\":" + std::to_string(skipped_binary_) +
           ",\"dirs_pruned\":" + std::to_string(pruned_) +
           ",\"elapsed_ms\":#,\"truncated_reason\":" + (reason_ ? "\"" + *reason_ + "\"" : "null") +
           ",\"error\":null}\n";
    return out;
  }

 private:
  // The entry that breaks the limit is still counted: with max_visited 777 the reply says 778.
  // Later calls return before counting, so the number stays there while the recursion unwinds.
  bool enter() {
    if (reason_) return false;
    if (++visited_ > limits_.max_visited) reason_ = "visited";
    return !reason_;
  }
  // The refused result is not counted, and only a result beyond the limit sets the reason, so
  // exactly max_results results end with none. The reason is still unset on every call, because
  // after a cut enter() lets no file through.
  bool admit() {
    if (admitted_ + 1 > limits_.max_results) reason_ = "max_results";
    if (reason_) return false;
    ++admitted_;
    return true;
  }

  // Paths as the tests write them (UTF-8), and as the file system takes
  // them: on Windows not in the code page of the day.
  static std::filesystem::path fs_path(const std::string& text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
  }
  static std::string text_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
  }

  void walk(const std::string& path) {
    std::error_code error;
    // Links are not followed: one is counted by enter() and then, being neither file nor
    // directory, gives nothing.
    const std::filesystem::file_status status = std::filesystem::symlink_status(fs_path(path), error);
    if (error || !enter()) return;
    if (std::filesystem::is_regular_file(status)) {
      return file(path, static_cast<std::uint64_t>(std::filesystem::file_size(fs_path(path))));
    }
    if (!std::filesystem::is_directory(status)) return;
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(fs_path(path), error)) {
      const std::string name = text_of(entry.path().filename());
      // is_directory() follows links, so the second test keeps a link with an excluded name from
      // being pruned; it is walked as an entry instead. Pruning happens while listing, before any
      // child is entered, so a cut further down still reports all of this directory's pruned
      // names.
      if (entry.is_directory() && !entry.is_symlink() &&
          std::find(EXCLUDED.begin(), EXCLUDED.end(), name) != EXCLUDED.end()) {
        ++pruned_;
        continue;
      }
      names.push_back(name);
    }
    // Names in the order of their UTF-8 bytes.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) walk(path + SEPARATOR + name);
  }

  void file(const std::string& path, std::uint64_t size) {
    // Needs a path below the root: for the root itself substr() would start past the end and
    // throw.
    const std::string relative = reply_path(path.substr(root_.size() + 1));
    if (!grep_) {
      // Size and content play no part for glob, so big.txt and bin.txt are listed too. The name is
      // tested first because admit() uses up a result.
      if (relative.ends_with(".txt") && admit()) paths_.push_back(reply_path(path));
      return;
    }
    if (size > MAX_FILE_BYTES) {
      ++skipped_size_;
      return;
    }
    std::ifstream in(fs_path(path), std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (text.find('\0') != std::string::npos) {
      ++skipped_binary_;
      return;
    }
    std::uint64_t number = 0;
    for (std::size_t at = 0; at < text.size();) {
      // A last line without a line feed ends at the text's end. For "x needle 0\ntail\n" the lines
      // start at 0 and 11, then at becomes 16, the size, so no empty third line is counted.
      std::size_t end = std::min(text.find('\n', at), text.size());
      const std::string line = text.substr(at, end - at);
      ++number;
      at = end + 1;
      if (line.find(NEEDLE) == std::string::npos) continue;
      if (!admit()) return;
      matches_.push_back("{\"path\":" + json_quote(relative) + ",\"line_number\":" + std::to_string(number) +
                         ",\"line\":" + json_quote(line) + "}");
    }
  }

  static inline const std::string SEPARATOR = windows_target() ? "\\" : "/";
  const bool grep_;
  const std::string root_;
  const Limits limits_;
  std::uint64_t visited_ = 0, admitted_ = 0, skipped_size_ = 0, skipped_binary_ = 0, pruned_ = 0;
  std::optional<std::string> reason_;
  std::vector<std::string> matches_;
  std::vector<std::string> paths_;
};

// A few thousand entries whose names sort differently by bytes than by
// sense, with pruned directories, binary and oversized files, links, and
// files of several matching lines, so that cuts fall mid-file.
void grow(FixtureTree& tree) {
  const char* const tops[] = {"B", "a", "a-b", "a.b", "a_b", "z", "\xC3\xA9t\xC3\xA9"};
  for (const char* top : tops) {
    for (int d = 0; d < 12; ++d) {
      // 7 and 12 share no factor, so each of d0 to d11 is made once, but in the order 0, 7, 2, 9
      // and so on, not in the order of names.
      const std::string dir = std::string(top) + "/d" + std::to_string(d * 7 % 12);
      for (int f = 0; f < 30; ++f) {
        const std::string name = dir + "/" + (f % 3 == 0 ? "F" : "f") + std::to_string(f);
        std::string text;
        for (int line = 0; line < f % 5; ++line)
          text += "x " + std::string(NEEDLE) + " " + std::to_string(line) + "\n";
        text += "tail\n";
        tree.file(name + (f % 4 == 3 ? ".md" : ".txt"), text);
      }
      tree.file(dir + "/node_modules/n.txt", "needle\n").file(dir + "/bin.txt", std::string("needle\0x", 8));
      tree.file(dir + "/big.txt", std::string(MAX_FILE_BYTES + 1, 'n'));
    }
    tree.file(std::string(top) + "/skip/s.txt", "needle\n");
    if (FixtureTree::can_make_links()) tree.link(std::string(top) + "/l.txt", "d0/f1.txt");
  }
}

std::string request(bool grep, const std::string& root, Limits limits) {
  std::string excluded;
  for (const std::string& name : EXCLUDED) excluded += (excluded.empty() ? "" : ",") + json_quote(name);
  return "{\"op\":" + std::string(grep ? "\"grep\"" : "\"glob\"") + ",\"root\":" + json_quote(root) +
         ",\"path\":" + json_quote(root) + ",\"pattern\":" + (grep ? "\"needle\"" : "\"**/*.txt\"") +
         ",\"max_visited\":" + std::to_string(limits.max_visited) +
         ",\"max_results\":" + std::to_string(limits.max_results) +
         ",\"max_file_bytes\":" + std::to_string(MAX_FILE_BYTES) +
         ",\"walltime_ms\":600000,\"exclude_dirs\":[" + excluded + "]}";
}

TEST(Determinism, EveryRunAnswersWhatTheCanonicalOrderGives) {
  FixtureTree tree;
  grow(tree);
  constexpr std::uint64_t NONE = ~std::uint64_t{0};
  // {0, NONE} cuts at the root with visited 1. {2, 0} stops at B/d0, the third entry, before any
  // file could ask for a result, so its reason is visited. {NONE, 1} cuts grep inside
  // B/d0/F12.txt, the first file with matches, after one of its two lines.
  const Limits cases[] = {
      {NONE, NONE},  // the whole tree: nothing cut
      {20000, 50},   // the defaults: cut by results, mid-file
      {777, NONE},   // cut by entries, mid-directory
      {1500, 333},  {0, NONE}, {1, 1}, {2, 0}, {NONE, 1},
  };
  for (bool grep : {true, false}) {
    for (const Limits& limits : cases) {
      SCOPED_TRACE(std::string(grep ? "grep" : "glob") + " max_visited " +
                   std::to_string(limits.max_visited) + " max_results " + std::to_string(limits.max_results));
      const std::string expected = ReferenceWalk(grep, tree.root(), limits).reply();
      const int runs = limits.max_visited == NONE && limits.max_results == NONE ? 3
                       : under_emulator()                                       ? 5
                                                                                : 25;
      for (int run = 0; run < runs; ++run) {
        const RunResult result = run_sidecar(request(grep, tree.root(), limits));
        ASSERT_EQ(result.exit_status, 0) << result.err;
        ASSERT_EQ(mask_elapsed(result.out), expected) << "run " << run;
      }
    }
  }
}

}  // namespace
}  // namespace sidecar::testing
