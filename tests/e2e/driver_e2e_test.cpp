// The driver through the real binary: the order in which refusals win, the
// whole reply line, exit statuses, and the silence of standard error.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "support/fixture_tree.h"
#include "support/run_binary.h"

namespace sidecar::testing {
namespace {

// Sends requests to the binary and checks its reply text, standard error and exit status.
// error_line() and request() build the JSON for both directions, and RunOptions changes the
// working directory or the standard streams. Three statuses appear: 0 for a search that was
// answered, even if cut short; 2 for a refusal, which is still a whole reply on standard output;
// and 101 when the reply can't be written, with the reason on standard error. Refusals report an
// elapsed time of 0, so they are compared without masking.
std::string error_line(std::string_view op, std::string_view code, std::string_view message) {
  return "{\"ok\":false,\"backend\":\"vorasek-search-sidecar\",\"op\":" + json_quote(op) +
         ",\"matches\":[],\"paths\":[],\"visited\":0,\"files_skipped_size\":0,\"files_skipped_binary\":0,"
         "\"dirs_pruned\":0,\"elapsed_ms\":0,\"truncated_reason\":null,\"error\":{\"code\":" +
         json_quote(code) + ",\"message\":" + json_quote(message) + "}}\n";
}

// Sends no limits, so the binary's defaults apply. Quoting each value lets a NUL or a Windows
// backslash reach the binary as part of the string.
std::string request(std::string_view op, std::string_view root, std::string_view path,
                    std::string_view pattern) {
  return "{\"op\":" + json_quote(op) + ",\"root\":" + json_quote(root) + ",\"path\":" + json_quote(path) +
         ",\"pattern\":" + json_quote(pattern) + "}";
}

// Several cases carry more than one fault, and the reply shows which is checked first: "GREP" with
// a missing root and the pattern "(" is wrong in three ways, yet only bad_root is reported.
TEST(Driver, RefusalsInTheirOrder) {
  FixtureTree tree;
  tree.file("a.txt", "hello\n").dir("inside");
  const std::string root = tree.root();
  const std::string missing = tree.path("missing");
  const std::string not_found = os_error_text(ENOENT, 2);  // ERROR_FILE_NOT_FOUND
  // A C string would end at the NUL and name another file; WinAPI takes no
  // NUL at all.
  const std::string nul_refused = windows_target() ? "strings passed to WinAPI cannot contain NULs"
                                                   : "file name contains an interior NUL byte";
  struct Case {
    std::string name;
    std::string input;
    std::string reply;
  };
  // The op is given as "?" while none has been parsed; later refusals repeat it as sent, even when
  // it is empty. After a request of n bytes comes a space at column n + 1, so the trailing
  // document starts at n + 2. In the regex message the pattern "(" stands between "(?:" and ")":
  // the added ")" closes the user's parenthesis and leaves the wrapper's open, hence the caret
  // under the first character.
  const Case cases[] = {
      {"empty input", "",
       error_line("?", "bad_request", "parse request: EOF while parsing a value at line 1 column 0")},
      {"invalid UTF-8 anywhere wins over a malformed document", "{\"op\":\"\xff",
       error_line("?", "stdin", "read stdin: stream did not contain valid UTF-8")},
      {"a second document", request("grep", root, root, "x") + " {}",
       error_line("?", "bad_request",
                  "parse request: trailing characters at line 1 column " +
                      std::to_string(request("grep", root, root, "x").size() + 2))},
      {"bad root beats unsupported op", request("GREP", missing, root, "("),
       error_line("GREP", "bad_root", "canonicalize " + missing + ": " + not_found)},
      {"bad path", request("grep", root, missing, "("),
       error_line("grep", "bad_path", "canonicalize " + missing + ": " + not_found)},
      {"a NUL in the root", request("grep", root + std::string("\0x", 2), root, "x"),
       error_line("grep", "bad_root", "canonicalize " + root + std::string("\0x", 2) + ": " + nul_refused)},
      {"escape beats unsupported op", request("nope", tree.path("inside"), root, "("),
       error_line("nope", "sandbox_escape", "path escapes root")},
      {"unsupported op beats a bad pattern", request("Grep", root, root, "("),
       error_line("Grep", "unsupported_op", "unsupported op: Grep")},
      {"empty op", request("", root, root, "x"), error_line("", "unsupported_op", "unsupported op: ")},
      {"bad regex", request("grep", root, root, "("),
       error_line("grep", "bad_pattern",
                  "invalid regex: regex parse error:\n    (?:()\n    ^\nerror: unclosed group")},
      {"bad glob", request("glob", root, root, "["),
       error_line("glob", "bad_pattern",
                  "invalid glob: error parsing glob '[': unclosed character class; missing ']'")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = run_sidecar(c.input);
    EXPECT_EQ(r.out, c.reply);
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(r.err, "");
  }
}

TEST(Driver, SuccessReplyShape) {
  FixtureTree tree;
  tree.file("a.txt", "one\ntwo\n");
  RunResult grep = run_sidecar(request("grep", tree.root(), tree.root(), "two"));
  // The two entries visited are the root and a.txt. A match names its file relative to the root,
  // while glob below gives the full path.
  EXPECT_EQ(mask_elapsed(grep.out),
            "{\"ok\":true,\"backend\":\"vorasek-search-sidecar\",\"op\":\"grep\",\"matches\":[{\"path\":"
            "\"a.txt\",\"line_number\":2,\"line\":\"two\"}],\"paths\":[],\"visited\":2,"
            "\"files_skipped_size\":0,\"files_skipped_binary\":0,\"dirs_pruned\":0,\"elapsed_ms\":#,"
            "\"truncated_reason\":null,\"error\":null}\n");
  EXPECT_EQ(grep.exit_status, 0);
  EXPECT_EQ(grep.err, "");

  RunResult glob = run_sidecar(request("glob", tree.root(), tree.root(), "*.txt"));
  EXPECT_EQ(mask_elapsed(glob.out),
            "{\"ok\":true,\"backend\":\"vorasek-search-sidecar\",\"op\":\"glob\",\"matches\":[],\"paths\":[" +
                json_quote(reply_path(tree.path("a.txt"))) +
                "],\"visited\":2,\"files_skipped_size\":0,\"files_skipped_binary\":0,\"dirs_pruned\":0,"
                "\"elapsed_ms\":#,\"truncated_reason\":null,\"error\":null}\n");
  EXPECT_EQ(glob.exit_status, 0);
}

TEST(Driver, BudgetCutIsStillSuccess) {
  FixtureTree tree;
  tree.file("a.txt", "x\n");
  // Both budgets are zero, and the entry limit is the one reported. visited is 1 because the root,
  // the entry that breaks the limit, is counted.
  RunResult r = run_sidecar("{\"op\":\"glob\",\"root\":" + json_quote(tree.root()) +
                            ",\"path\":" + json_quote(tree.root()) +
                            ",\"pattern\":\"*\",\"max_visited\":0,\"walltime_ms\":0}");
  EXPECT_NE(r.out.find("\"ok\":true"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"visited\":1,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\"truncated_reason\":\"visited\",\"error\":null}"), std::string::npos) << r.out;
  EXPECT_EQ(r.exit_status, 0);
}

TEST(Driver, RelativePathsResolveAgainstWorkingDirectory) {
  FixtureTree tree;
  tree.file("sub/a.txt", "needle\n");
  RunOptions in_tree;
  in_tree.cwd = tree.root();
  RunResult r = run_sidecar(request("grep", ".", "sub", "needle"), in_tree);
  EXPECT_NE(r.out.find("{\"path\":\"sub/a.txt\",\"line_number\":1,\"line\":\"needle\"}"), std::string::npos)
      << r.out;
  // From here ".." is the tree's root and resolves, so the refusal has to be bad_path and not
  // bad_root.
  RunOptions in_sub;
  in_sub.cwd = tree.path("sub");
  // "sub" is not joined to the root: from inside sub/ it names nothing.
  RunResult missing = run_sidecar(request("grep", "..", "sub", "needle"), in_sub);
  EXPECT_NE(missing.out.find("\"code\":\"bad_path\""), std::string::npos) << missing.out;
}

TEST(Driver, ClosedStdoutEndsWithStatus101) {
  RunOptions options;
  options.close_stdout = true;
  // Empty input alone would end with status 2; the failed write of that refusal takes precedence.
  RunResult r = run_sidecar("", options);
  EXPECT_EQ(r.exit_status, 101);
  EXPECT_EQ(r.err, "failed printing to stdout: " + os_error_text(EBADF, 6) + "\n");  // ERROR_INVALID_HANDLE
}

// Standard input as a host may hand it over: a pipe, a file, or none at
// all; standard output a pipe that nobody reads any more.
TEST(Driver, StandardStreamsAsTheHostHandsThemOver) {
  FixtureTree tree;
  tree.file("a.txt", "hit\n");
  const std::string asked = request("grep", tree.root(), tree.root(), "hit");
  // Written before the piped run as well, because it lies in the searched tree and holds the
  // pattern itself: both runs must find it there for their replies to be equal.
  tree.file("request.json", asked);
  const RunResult piped = run_sidecar(asked);
  ASSERT_EQ(piped.exit_status, 0) << piped.err;

  RunOptions from_file;
  from_file.stdin_file = tree.path("request.json");
  const RunResult read_from_file = run_sidecar(asked, from_file);  // logged as what the file holds
  EXPECT_EQ(mask_elapsed(read_from_file.out), mask_elapsed(piped.out));
  EXPECT_EQ(read_from_file.exit_status, 0);

  // An emulator opens files of its own, which would take descriptor 0.
  if (!under_emulator() || windows_target()) {
    RunOptions closed;
    closed.close_stdin = true;
    // A failed read, unlike a failed write, can still be answered on standard output, so it counts
    // as a refusal.
    const RunResult no_input = run_sidecar("", closed);
    EXPECT_EQ(no_input.out,
              error_line("?", "stdin", "read stdin: " + os_error_text(EBADF, 6)));  // ERROR_INVALID_HANDLE
    EXPECT_EQ(no_input.exit_status, 2);
  }

  RunOptions unread;
  unread.broken_stdout = true;
  // Getting the error text and status 101 also means that, on POSIX systems, SIGPIPE did not end
  // the process before the write could return its error.
  const RunResult broken = run_sidecar(asked, unread);
  EXPECT_EQ(broken.exit_status, 101);
  EXPECT_EQ(broken.err, "failed printing to stdout: " + os_error_text(EPIPE, 232) + "\n");  // ERROR_NO_DATA
}

TEST(Driver, DeeplyNestedUnknownMemberIsAnswered) {
  // A parser that recursed once per bracket would need a million stack frames here. The column is
  // that of the closing brace, 2000006 (5 bytes before the brackets, 2000000 brackets, 1 after),
  // so the whole value was passed over before the missing op was noticed.
  std::string doc = "{\"x\":" + std::string(1000000, '[') + std::string(1000000, ']') + "}";
  RunResult r = run_sidecar(doc);
  EXPECT_EQ(r.out,
            error_line("?", "bad_request",
                       "parse request: missing field `op` at line 1 column " + std::to_string(doc.size())));
  EXPECT_EQ(r.exit_status, 2);
}

}  // namespace
}  // namespace sidecar::testing
