// Tests of decode_request: every failure text with its exact position, the
// defaults, both document forms, and documents nested far past any stack.
#include "protocol/request.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "support/protocol_log.h"

namespace sidecar::protocol {
namespace {

// decode_request, with each text and its outcome recorded for the check of
// the request's JSON Schema, which must accept exactly what decodes.
base::Result<Request, std::string> decode(std::string_view text) {
  // Goes through decode_request unchanged and logs only the outcome, so a case tested through here
  // also becomes a case for the schema check. A text that should stay out of that record has to
  // call decode_request directly, as the deep nesting test does.
  base::Result<Request, std::string> decoded = decode_request(text);
  sidecar::testing::log_request(text, decoded.ok());
  return decoded;
}

// Copies the constant into the type of Request::exclude_dirs so that the two compare with ==.
// Since the expected list is the constant itself, editing the constant does not fail these tests,
// whereas the numeric defaults below are written out.
std::vector<std::string> default_dirs() {
  return {DEFAULT_EXCLUDED_DIRS.begin(), DEFAULT_EXCLUDED_DIRS.end()};
}

// Both views point at string literals, which outlive the table. A view made from a plain literal
// ends at its first NUL, so an input holding one would need an explicit length.
struct FailureCase {
  std::string_view input;
  std::string_view message;
};

// Compares the whole message, position included, so a shift of one column fails the case.
void expect_failures(const std::vector<FailureCase>& cases) {
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.input);
    base::Result<Request, std::string> decoded = decode(c.input);
    // Must stop here when the input decodes, because the next line reads error(). The assertion
    // returns from this helper only: the remaining cases of the table go unchecked, while a wrong
    // message lets the loop go on.
    ASSERT_FALSE(decoded.ok());
    EXPECT_EQ(decoded.error(), c.message);
  }
}

// Columns count bytes from 1 and include the byte that was refused: in {"op":x} the x is the
// seventh byte, hence column 7. Where the text ends early the column is its length, so 0 for the
// empty text. A trailing comma is noticed at the bracket after it, which is why {"op":"a",} gives
// 11 and not 10. An overflowing number is placed at its last digit, and that error comes before
// the complaint that op wants a string.
TEST(DecodeRequest, SyntaxErrorsArePlacedJustPastTheOffendingByte) {
  expect_failures({
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
      {R"({"op":"grep")", "EOF while parsing an object at line 1 column 12"},
      {R"({"op":"grep",)", "EOF while parsing a value at line 1 column 13"},
      {R"(["grep")", "EOF while parsing a list at line 1 column 7"},
      {R"({"op":"gr)", "EOF while parsing a string at line 1 column 9"},
      {R"({"op")", "EOF while parsing an object at line 1 column 5"},
      {R"({"op"})", "expected `:` at line 1 column 6"},
      {R"(["a" "b"])", "expected `,` or `]` at line 1 column 6"},
      {R"({"op":"a" "root":"b"})", "expected `,` or `}` at line 1 column 11"},
      {R"({"op":nul})", "expected ident at line 1 column 10"},
      {R"({"op":nul)", "EOF while parsing a value at line 1 column 9"},
      {R"({"op":x})", "expected value at line 1 column 7"},
      {R"({"op":"\x"})", "invalid escape at line 1 column 9"},
      {R"({"op":"\u12G4"})", "invalid escape at line 1 column 12"},
      {R"({"op":"\u12)", "EOF while parsing a string at line 1 column 11"},
      {R"({"max_results":01})", "invalid number at line 1 column 17"},
      {R"({"max_results":-})", "invalid number at line 1 column 17"},
      {R"({"max_results":1.})", "invalid number at line 1 column 18"},
      {R"({"max_results":1e+})", "invalid number at line 1 column 19"},
      {R"({"max_results":1e400})", "number out of range at line 1 column 20"},
      {R"({"op":-1e400})", "number out of range at line 1 column 12"},
      {"{\"op\":\"a\tb\"}",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 9"},
      {R"({5:1})", "key must be a string at line 1 column 2"},
      {R"({,})", "key must be a string at line 1 column 2"},
      {R"({"op":"\udc00"})", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"({"op":"\ud800\u0041"})", "lone leading surrogate in hex escape at line 1 column 19"},
      {R"({"op":"\ud800"})", "unexpected end of hex escape at line 1 column 14"},
      {R"({"op":"\ud800\n"})", "unexpected end of hex escape at line 1 column 15"},
      {R"({"op":"a",})", "trailing comma at line 1 column 11"},
      {R"({"exclude_dirs":["a",]})", "trailing comma at line 1 column 22"},
      {R"(["a","b","c","d",])", "trailing comma at line 1 column 18"},
      {R"(["a","b","c","d"] 5)", "trailing characters at line 1 column 19"},
      {R"(["a","b","c","d"]["a","b","c","d"])", "trailing characters at line 1 column 18"},
  });
}

// With nine elements read, only the closing bracket may follow. The ninth ends at column 27, so a
// comma sits at 28 and the byte after it at 29. That byte decides: a bracket makes it a trailing
// comma, anything else trailing characters. A text ending right after the comma also reports
// trailing characters, at 28, while one ending before it reports an unfinished list.
TEST(DecodeRequest, ArrayFormClosesAfterTheNinthElement) {
  expect_failures({
      {R"(["a","b","c","d",1,2,3,4,[],5])", "trailing characters at line 1 column 29"},
      {R"(["a","b","c","d",1,2,3,4,[] x])", "trailing characters at line 1 column 29"},
      {R"(["a","b","c","d",1,2,3,4,[],])", "trailing comma at line 1 column 29"},
      {R"(["a","b","c","d",1,2,3,4,[])", "EOF while parsing a list at line 1 column 27"},
      {R"(["a","b","c","d",1,2,3,4,[],)", "trailing characters at line 1 column 28"},
  });
}

TEST(DecodeRequest, MemberFailuresFollowTheirPositionRules) {
  expect_failures({
      {"{}", "missing field `op` at line 1 column 2"},
      {"{ }  ", "missing field `op` at line 1 column 3"},
      {R"({"max_results":1,"op":"g","root":"/","pattern":"p","x":[]})",
       "missing field `path` at line 1 column 58"},
      {R"({"op":"g","root":"/","path":"/"})", "missing field `pattern` at line 1 column 32"},
      {R"({"op": 5})", "invalid type: integer `5`, expected a string at line 1 column 8"},
      {R"({"op":"a","op":"b"})", "duplicate field `op` at line 1 column 14"},
      {"{\"op\":\"a\",\"op\" \n :\"b\"}", "duplicate field `op` at line 2 column 1"},
      {R"({"op":"a","o\u0070":"b"})", "duplicate field `op` at line 1 column 19"},
      // The value of a repeated key is never read, even when malformed.
      {R"({"op":"a","op":})", "duplicate field `op` at line 1 column 14"},
      {R"(["grep"])", "invalid length 1, expected struct Request with 9 elements at line 1 column 8"},
      {"[ ]", "invalid length 0, expected struct Request with 9 elements at line 1 column 3"},
      {R"(["a","b","c"] )", "invalid length 3, expected struct Request with 9 elements at line 1 column 13"},
  });
}

// A wrong scalar is placed at its last byte, but a list or map just before its opening bracket: in
// {"max_results":[1]} the bracket is byte 16 and the column 15. Its contents are not read, so
// {"op":[1, reports the type and not the early end. Numbers with a fraction or exponent count as
// floating point even when whole, as 2E2 does, and so do -0 and integers outside the 64-bit
// ranges. 1e-400 becomes 0 without a range error, unlike 1e400.
TEST(DecodeRequest, WrongValuesAreDescribedByWhatWasFound) {
  expect_failures({
      {R"({"max_results":-1})", "invalid value: integer `-1`, expected size_t at line 1 column 17"},
      {R"({"max_file_bytes":-9223372036854775808})",
       "invalid value: integer `-9223372036854775808`, expected uint64_t at line 1 column 38"},
      {R"({"walltime_ms":1.5})", "invalid type: floating point `1.5`, expected uint64_t at line 1 column 18"},
      {R"({"max_visited":null})", "invalid type: null, expected size_t at line 1 column 19"},
      {R"({"max_visited":false})", "invalid type: boolean `false`, expected size_t at line 1 column 20"},
      {R"({"max_results":"12"})", "invalid type: string \"12\", expected size_t at line 1 column 19"},
      {R"({"max_results":[1]})", "invalid type: sequence, expected size_t at line 1 column 15"},
      {R"({"max_results":18446744073709551616})",
       "invalid type: floating point `18446744073709551616`, expected size_t at line 1 column 35"},
      {R"({"max_results":-9223372036854775809})",
       "invalid type: floating point `-9223372036854775808`, expected size_t at line 1 column 35"},
      {R"({"max_results":-0})", "invalid type: floating point `-0`, expected size_t at line 1 column 17"},
      {R"({"max_results":2E2})", "invalid type: floating point `200`, expected size_t at line 1 column 18"},
      {R"({"max_results":1e20})",
       "invalid type: floating point `1e+20`, expected size_t at line 1 column 19"},
      {R"({"op":1e-400})", "invalid type: floating point `0`, expected a string at line 1 column 12"},
      {R"({"op":-7})", "invalid type: integer `-7`, expected a string at line 1 column 8"},
      {R"({"root":true})", "invalid type: boolean `true`, expected path string at line 1 column 12"},
      {R"({"path":{"a":)", "invalid type: map, expected path string at line 1 column 8"},
      {R"({"op":[1,)", "invalid type: sequence, expected a string at line 1 column 6"},
      {R"({"exclude_dirs":null})", "invalid type: null, expected a sequence at line 1 column 20"},
      {R"({"exclude_dirs":"a"})", "invalid type: string \"a\", expected a sequence at line 1 column 19"},
      {R"({"exclude_dirs":["a",1]})", "invalid type: integer `1`, expected a string at line 1 column 22"},
      {R"({"exclude_dirs":[["a"]]})", "invalid type: sequence, expected a string at line 1 column 17"},
      {R"({"pattern":"q\"\\\/"})", "missing field `op` at line 1 column 21"},
      {R"(["a",{"b":1}])", "invalid type: map, expected path string at line 1 column 5"},
      {R"(["a","b","c","d",null])", "invalid type: null, expected size_t at line 1 column 21"},
      {"5", "invalid type: integer `5`, expected struct Request at line 1 column 1"},
      {R"( "a\"b\\c")", "invalid type: string \"a\\\"b\\\\c\", expected struct Request at line 1 column 10"},
      {"null", "invalid type: null, expected struct Request at line 1 column 4"},
      {"{\n  \"op\": 5\n}", "invalid type: integer `5`, expected a string at line 2 column 9"},
  });
}

// The value of an unknown member is skipped but still has to be well formed, with the same
// messages and columns as elsewhere. An early end names the container right after its opening
// bracket, but a value after a comma or colon: {"x":[ against {"x":[1, shows the difference.
TEST(DecodeRequest, MalformedUnknownValuesFailWithTheirSyntaxMessage) {
  expect_failures({
      {R"({"x":[1,]})", "trailing comma at line 1 column 9"},
      {R"({"x":{"a":1,}})", "trailing comma at line 1 column 13"},
      {R"({"x":{"a" 1}})", "expected `:` at line 1 column 11"},
      {R"({"x":[1 2]})", "expected `,` or `]` at line 1 column 9"},
      {R"({"x":{"a":1 "b":2}})", "expected `,` or `}` at line 1 column 13"},
      {R"({"x":{1:2}})", "key must be a string at line 1 column 7"},
      {R"({"x":[{"a":1},{]})", "key must be a string at line 1 column 16"},
      {R"({"x":tru})", "expected ident at line 1 column 9"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":[-])", "invalid number at line 1 column 8"},
      {R"({"x":[)", "EOF while parsing a list at line 1 column 6"},
      {R"({"x":{)", "EOF while parsing an object at line 1 column 6"},
      {R"({"x":{"a":)", "EOF while parsing a value at line 1 column 10"},
      {R"({"x":[1,)", "EOF while parsing a value at line 1 column 8"},
      {R"({"x":})", "expected value at line 1 column 6"},
  });
}

// Has no braces and no comma at either end, so that a test can put other members before or after
// it.
constexpr std::string_view REQUIRED = R"("op":"grep","root":"/r","path":"/r/src","pattern":"a+")";

TEST(DecodeRequest, RequiredMembersAloneTakeTheDefaults) {
  // The same four values in object and in array form. The second element is wrapped in std::string
  // because the loop's braced list needs all its elements to be of one type.
  for (const std::string& text :
       {"{" + std::string(REQUIRED) + "}", std::string(R"(["grep","/r","/r/src","a+"])")}) {
    SCOPED_TRACE(text);
    base::Result<Request, std::string> decoded = decode(text);
    // The part after << is evaluated only when the assertion fails, so error() is not asked of a
    // request that decoded.
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    const Request& r = decoded.value();
    EXPECT_EQ(r.op, "grep");
    EXPECT_EQ(r.root, "/r");
    EXPECT_EQ(r.path, "/r/src");
    EXPECT_EQ(r.pattern, "a+");
    // Written as numbers so that changing a default fails here. 4194304 is 4 * 1024 * 1024.
    EXPECT_EQ(r.max_results, 50u);
    EXPECT_EQ(r.max_visited, 20000u);
    EXPECT_EQ(r.walltime_ms, 8000u);
    EXPECT_EQ(r.max_file_bytes, 4194304u);
    EXPECT_EQ(r.exclude_dirs, default_dirs());
  }
}

TEST(DecodeRequest, PresentMembersReplaceTheDefaults) {
  struct Case {
    std::string text;
    // 64 bits wide to hold 18446744073709551615, the largest value a case uses; one more would be
    // read as floating point and refused.
    std::uint64_t max_results, max_visited, walltime_ms, max_file_bytes;
    std::vector<std::string> exclude_dirs;
  };
  // The values 1 to 4 in the first case differ so that two swapped array positions would show.
  // Zero is kept as given and does not mean the default. A given exclude_dirs replaces the default
  // list instead of adding to it: [] leaves no names, and repeated names stay repeated.
  const Case cases[] = {
      {R"(["g","r","p","x",1,2,3,4,["b","b"]])", 1, 2, 3, 4, {"b", "b"}},
      {R"(["g","r","p","x",0,0,0,0])", 0, 0, 0, 0, default_dirs()},
      {"{" + std::string(REQUIRED) +
           R"(,"max_results":0,"max_visited":0,"walltime_ms":0,"max_file_bytes":0})",
       0, 0, 0, 0, default_dirs()},
      {"{" + std::string(REQUIRED) + R"(,"max_results":18446744073709551615,"exclude_dirs":[]})",
       18446744073709551615u,
       20000,
       8000,
       4194304,
       {}},
      {R"({"exclude_dirs":["tmp"],"max_file_bytes":9,)" + std::string(REQUIRED) + "}",
       50,
       20000,
       8000,
       9,
       {"tmp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    base::Result<Request, std::string> decoded = decode(c.text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().max_results, c.max_results);
    EXPECT_EQ(decoded.value().max_visited, c.max_visited);
    EXPECT_EQ(decoded.value().walltime_ms, c.walltime_ms);
    EXPECT_EQ(decoded.value().max_file_bytes, c.max_file_bytes);
    EXPECT_EQ(decoded.value().exclude_dirs, c.exclude_dirs);
  }
}

TEST(DecodeRequest, StringsHoldTheirEscapesResolved) {
  struct Case {
    std::string_view json;
    // The expected UTF-8. The case with a NUL gives its length of 3, since a view of the bare
    // literal would stop after the a.
    std::string_view bytes;
  };
  constexpr Case CASES[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("a\u0000b")", std::string_view("a\0b", 3)},
      {R"("\u00e9\u20AC")", "\xC3\xA9\xE2\x82\xAC"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("é\u002F")", "\xC3\xA9/"},
      {R"("")", ""},
  };
  for (const Case& c : CASES) {
    SCOPED_TRACE(c.json);
    // Each case brings its own quotes, so it is inserted as it stands.
    std::string text = R"({"op":"g","root":"r","path":"p","pattern":)" + std::string(c.json) + "}";
    base::Result<Request, std::string> decoded = decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().pattern, c.bytes);
  }
}

TEST(DecodeRequest, AcceptsWhatSurroundsTheMembers) {
  // Member names match by exact case: "OP":0 in the last text counts as unknown, otherwise it
  // would fail as a duplicate of op or as an integer where a string is expected.
  const std::string cases[] = {
      // A key whose escapes resolve to a member name is that member.
      R"({"o\u0070":"grep","\u0072oot":"/r","path":"/r/src","pattern":"a+"})",
      "{" + std::string(REQUIRED) + "}\n",
      " \t\r\n{ " + std::string(REQUIRED) + " } \r\n",
      // Unknown members: any well-formed value, repeated, numbers of any size,
      // and escapes that are only checked for their form.
      R"({"x":{"a":[1,-2.5e-3,true,false,null,{},[],""]},"x":1e400,"y":"\udc00\ud800",)" +
          std::string(REQUIRED) + R"(,"OP":0})",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text);
    base::Result<Request, std::string> decoded = decode(text);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded.value().op, "grep");
    EXPECT_EQ(decoded.value().root, "/r");
    EXPECT_EQ(decoded.value().pattern, "a+");
  }
}

// A decoder that called itself for each level would use up the stack here, so skipping an unknown
// value must keep its open brackets elsewhere.
TEST(DecodeRequest, AnswersUnknownValuesNestedAMillionLevelsDeep) {
  constexpr std::size_t DEPTH = 1000000;
  std::string closed =
      R"({"deep":)" + std::string(DEPTH, '[') + std::string(DEPTH, ']') + "," + std::string(REQUIRED) + "}";
  // Calls decode_request itself, which keeps these texts of a million bytes and more out of the
  // request log. The required members come after the nested value, so reading op shows that the
  // skip ended at exactly the matching bracket.
  base::Result<Request, std::string> decoded = decode_request(closed);
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded.value().op, "grep");

  std::string objects = R"({"deep":)";
  // Objects take another path than lists, with a key and colon at each level. The innermost needs
  // a value, hence the 1 before the closing braces.
  for (std::size_t i = 0; i < DEPTH; ++i) objects += R"({"a":)";
  objects += "1" + std::string(DEPTH, '}') + "," + std::string(REQUIRED) + "}";
  EXPECT_TRUE(decode_request(objects).ok());

  // The eight bytes of {"deep": and a million brackets put the expected end at column 1000008, the
  // size of the text.
  std::string unclosed = R"({"deep":)" + std::string(DEPTH, '[');
  decoded = decode_request(unclosed);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "EOF while parsing a list at line 1 column " + std::to_string(unclosed.size()));

  // The brace meets an open list, so the message must be the list's. It is the last byte, which
  // makes its column the size of the text again.
  std::string mismatched = R"({"deep":)" + std::string(DEPTH, '[') + "1}";
  decoded = decode_request(mismatched);
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error(), "expected `,` or `]` at line 1 column " + std::to_string(mismatched.size()));
}

}  // namespace
}  // namespace sidecar::protocol
