// Tests of the reply writer: whole reply texts, member order, and the
// escape set of strings.
#include "protocol/response.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace sidecar::protocol {
namespace {

TEST(EncodeResponse, ErrorReplyHasEveryMemberEmptyOrZero) {
  Response reply =
      error_response("?", {"bad_request", "parse request: EOF while parsing a value at line 1 column 0"});
  EXPECT_EQ(encode_response(reply),
            R"({"ok":false,"backend":"vorasek-search-sidecar","op":"?","matches":[],"paths":[],"visited":0,)"
            R"("files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,"elapsed_ms":0,)"
            R"("truncated_reason":null,"error":{"code":"bad_request",)"
            R"("message":"parse request: EOF while parsing a value at line 1 column 0"}})");
}

TEST(EncodeResponse, SuccessReplyKeepsTheOrderOfMembersAndResults) {
  Response grep;
  grep.ok = true;
  grep.op = "grep";
  grep.matches = {{"src/b.rs", 7, "let x = 1;"}, {"src/a.rs", 18446744073709551615u, ""}};
  grep.visited = 12;
  grep.files_skipped_size = 1;
  grep.files_skipped_binary = 2;
  grep.dirs_pruned = 3;
  grep.elapsed_ms = 45;
  grep.truncated_reason = "max_results";
  EXPECT_EQ(encode_response(grep),
            R"({"ok":true,"backend":"vorasek-search-sidecar","op":"grep",)"
            R"("matches":[{"path":"src/b.rs","line_number":7,"line":"let x = 1;"},)"
            R"({"path":"src/a.rs","line_number":18446744073709551615,"line":""}],"paths":[],)"
            R"("visited":12,"files_skipped_size":1,"files_skipped_binary":2,"dirs_pruned":3,"elapsed_ms":45,)"
            R"("truncated_reason":"max_results","error":null})");

  Response glob;
  glob.ok = true;
  glob.op = "glob";
  glob.paths = {"/w/a", "/w/b"};
  EXPECT_EQ(
      encode_response(glob),
      R"({"ok":true,"backend":"vorasek-search-sidecar","op":"glob","matches":[],"paths":["/w/a","/w/b"],)"
      R"("visited":0,"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,"elapsed_ms":0,)"
      R"("truncated_reason":null,"error":null})");
}

TEST(EncodeResponse, ElapsedTimeIsPrintedInFull128Bits) {
  struct Case {
    Uint128 value;
    std::string_view digits;
  };
  const Case cases[] = {
      {0, "0"},
      {Uint128{1} << 64, "18446744073709551616"},
      {~Uint128{0}, "340282366920938463463374607431768211455"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.digits);
    Response reply;
    reply.elapsed_ms = c.value;
    std::string text = encode_response(reply);
    EXPECT_NE(text.find(",\"elapsed_ms\":" + std::string(c.digits) + ",\"truncated_reason\""),
              std::string::npos)
        << text;
  }
}

TEST(EncodeResponse, EscapesOnlyQuoteBackslashAndControlBytes) {
  struct Case {
    std::string_view text;
    std::string_view json;
  };
  constexpr Case CASES[] = {
      {"a\tb\rc\x01", R"("a\tb\rc\u0001")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\x1b\x1f", R"("\b\f\n\u001b\u001f")"},
      {std::string_view("\0x", 2), R"("\u0000x")"},
      {"\xC3\xA9/\x7F \xF0\x9F\x98\x80", "\"\xC3\xA9/\x7F \xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.json);
    Response reply;
    reply.paths = {std::string(c.text)};
    std::string text = encode_response(reply);
    EXPECT_NE(text.find(",\"paths\":[" + std::string(c.json) + "],"), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace sidecar::protocol
