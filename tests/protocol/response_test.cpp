// Tests of the reply writer: whole reply texts, member order, and the
// escape set of strings.
#include "protocol/response.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace sidecar::protocol {
namespace {

// Pins the reply writer's output byte for byte. Each test fills a Response by hand, encodes it and
// compares the JSON text, in full or by a fragment that includes neighbouring members. Hits reach
// a reply already packed: pack_match appends them to one string per file, and that string sits
// beside the file's path in matches. Later tests read such strings back with unpack_match and
// first_matches, then check that write_response hands a sink the same text that encode_response
// returns.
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
  std::string first_file;
  pack_match(first_file, 7, "let x = 1;");
  std::string second_file;
  // The largest 64-bit line number must come out as plain digits, and an empty line must still
  // give a match with "line":"".
  pack_match(second_file, 18446744073709551615u, "");
  pack_match(second_file, 20, "}");
  // One entry per file, but one JSON object per hit: b.rs yields one object, a.rs repeats its path
  // for two, and none.rs, with nothing packed, leaves no trace in the output.
  grep.matches = {{"src/b.rs", first_file}, {"src/none.rs", ""}, {"src/\"a\".rs", second_file}};
  grep.visited = 12;
  grep.files_skipped_size = 1;
  grep.files_skipped_binary = 2;
  grep.dirs_pruned = 3;
  grep.elapsed_ms = 45;
  grep.truncated_reason = "max_results";
  EXPECT_EQ(encode_response(grep),
            R"({"ok":true,"backend":"vorasek-search-sidecar","op":"grep",)"
            R"("matches":[{"path":"src/b.rs","line_number":7,"line":"let x = 1;"},)"
            R"({"path":"src/\"a\".rs","line_number":18446744073709551615,"line":""},)"
            R"({"path":"src/\"a\".rs","line_number":20,"line":"}"}],"paths":[],)"
            R"("visited":12,"files_skipped_size":1,"files_skipped_binary":2,"dirs_pruned":3,"elapsed_ms":45,)"
            R"("truncated_reason":"max_results","error":null})");

  Response glob;
  glob.ok = true;
  glob.op = "glob";
  glob.paths = {"/a", "/b\"c"};
  // The prefix is put before each path and escaped with it, so the backslash in it is doubled in
  // both results.
  glob.paths_prefix = "/w\\x";
  EXPECT_EQ(
      encode_response(glob),
      R"({"ok":true,"backend":"vorasek-search-sidecar","op":"glob","matches":[],"paths":["/w\\x/a","/w\\x/b\"c"],)"
      R"("visited":0,"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,"elapsed_ms":0,)"
      R"("truncated_reason":null,"error":null})");
}

TEST(EncodeResponse, ElapsedTimeIsPrintedInFull128Bits) {
  struct Case {
    Uint128 value;
    std::string_view digits;
  };
  // The second value is the first that needs more than 64 bits; the third is 2^128 - 1, the
  // largest possible, with 39 digits.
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
    // Searching with the comma before and the next member's name after pins the whole number, so a
    // missing or extra digit fails.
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
  // The NUL case gives its length explicitly, because a view made from the bare literal would end
  // at the NUL and be empty.
  constexpr Case CASES[] = {
      {"a\tb\rc\x01", R"("a\tb\rc\u0001")"},
      {"say \"hi\" \\ bye", R"("say \"hi\" \\ bye")"},
      {"\b\f\n\x1b\x1f", R"("\b\f\n\u001b\u001f")"},
      {std::string_view("\0x", 2), R"("\u0000x")"},
      {"\xC3\xA9/\x7F \xF0\x9F\x98\x80", "\"\xC3\xA9/\x7F \xF0\x9F\x98\x80\""},
      {"", R"("")"},
  };
  for (const Case& c : CASES) {
    // Alone, and at every offset of a text long enough for the wide scan,
    // with 0x20 and 0x7F, the bytes at the edges of the escaped ranges, around.
    const std::string_view inner = c.json.substr(1, c.json.size() - 2);
    for (std::size_t before : {0, 1, 15, 16, 17, 31, 40}) {
      SCOPED_TRACE(std::string(c.json) + " after " + std::to_string(before));
      // The 0x7F adds a byte, so 15 spaces put the text at offset 16; zero means no padding on
      // either side.
      const std::string padding = before == 0 ? "" : std::string(before, ' ') + "\x7F";
      const std::string text = padding + std::string(c.text) + padding;
      Response reply;
      reply.paths = {text};
      const std::string json = "\"" + padding + std::string(inner) + padding + "\"";
      const std::string encoded = encode_response(reply);
      EXPECT_NE(encoded.find(",\"paths\":[" + json + "],"), std::string::npos) << encoded;
    }
  }
}

// Hits are packed with numbers of any size and texts of any bytes, and
// read back as they went in, whole or as a leading part.
TEST(PackMatch, ReadsBackEveryHitAndAnyLeadingPart) {
  const std::string long_bytes(300, '\x80');
  const std::string_view long_text = long_bytes;
  struct Hit {
    std::uint64_t line_number;
    std::string_view line;
  };
  // The numbers and lengths sit on both sides of 2^7, and the numbers also of 2^14, where a count
  // written in seven-bit groups grows by a byte.
  const Hit hits[] = {
      {0, ""},
      {127, std::string_view("a\0b", 3)},
      {128, long_text.substr(0, 127)},
      {16383, long_text.substr(0, 128)},
      {16384, long_text},
      {std::uint64_t{1} << 63, "\xFF\n"},
      {18446744073709551615u, "last"},
  };
  std::string packed;
  for (const Hit& hit : hits) pack_match(packed, hit.line_number, hit.line);

  std::string_view rest = packed;
  for (const Hit& hit : hits) {
    // The call moves rest past the hit it read, so the loop needs no offsets. The path is supplied
    // by the caller, as pack_match never received one.
    const LineMatch match = unpack_match("p", rest);
    EXPECT_EQ(match.path, "p");
    EXPECT_EQ(match.line_number, hit.line_number);
    EXPECT_EQ(match.line, hit.line);
  }
  EXPECT_TRUE(rest.empty());

  // Counts run from 0, which must give an empty string, to one more than there are hits, which
  // must give them all.
  for (std::uint64_t count = 0; count <= std::size(hits) + 1; ++count) {
    SCOPED_TRACE(count);
    std::string expected;
    for (std::uint64_t i = 0; i < count && i < std::size(hits); ++i) {
      pack_match(expected, hits[i].line_number, hits[i].line);
    }
    EXPECT_EQ(first_matches(packed, count), expected);
  }
}

// A reply of many pieces reads the same as the whole text, every piece
// within the bound; a refused piece stops the writing.
TEST(WriteResponse, StreamsTheSameTextInBoundedPieces) {
  const std::string long_line(3 * REPLY_PIECE_BYTES + 17, '"');  // every byte escaped
  std::string lines;
  // Hits 0, 5000, 10000 and 15000 carry the long line; the others are short.
  for (std::uint64_t i = 0; i < 20000; ++i) {
    pack_match(lines, i, i % 5000 == 0 ? std::string_view(long_line) : std::string_view("x\ty"));
  }
  Response reply;
  reply.ok = true;
  reply.op = "grep";
  reply.matches = {{"dir/f.txt", lines}};
  // The writer takes paths as it takes lines: short ones in one go, one
  // longer than a piece could hold escaped, bit by bit.
  reply.paths = {"/a", long_line, "/b"};
  reply.paths_prefix = "/p";
  const std::string whole = encode_response(reply);
  std::string escaped;
  for (std::size_t i = 0; i < long_line.size(); ++i) escaped += "\\\"";
  // The whole text is checked against hand-built fragments first, since the streamed pieces are
  // later compared only with it.
  EXPECT_NE(whole.find(R"({"path":"dir/f.txt","line_number":5000,"line":")" + escaped + "\"}"),
            std::string::npos);
  EXPECT_NE(whole.find(R"({"path":"dir/f.txt","line_number":19999,"line":"x\ty"}],"paths":["/p/a","/p)" +
                       escaped + R"(","/p/b"],)"),
            std::string::npos);

  std::string joined;
  std::size_t pieces = 0;
  const ReplySink collect = [&](std::string_view piece) {
    EXPECT_LE(piece.size(), REPLY_PIECE_BYTES);
    joined.append(piece);
    ++pieces;
    return true;
  };
  EXPECT_TRUE(write_response(reply, "\n", collect));
  EXPECT_EQ(joined, whole + "\n");
  // A loose bound: four long lines and one long path, doubled by escaping, already exceed 30 times
  // REPLY_PIECE_BYTES.
  EXPECT_GT(pieces, 8u);

  std::size_t offered = 0;
  // Accepts the first piece (1 < 2) and refuses the second (2 < 2 is false); a final count of 2
  // shows that nothing was offered after the refusal.
  const ReplySink refuse_second = [&](std::string_view) { return ++offered < 2; };
  EXPECT_FALSE(write_response(reply, "\n", refuse_second));
  EXPECT_EQ(offered, 2u);
}

// A reply with megabytes of hits is made by several threads: the text is
// the same, hit for hit and comma for comma, whatever the job boundaries, a
// line longer than a job included; the pieces keep their bound, and a
// refused piece stops the writing.
TEST(WriteResponse, ManyHitsMadeOnSeveralThreadsReadTheSame) {
  const std::string long_line(200000, '\t');  // longer than a job, every byte escaped
  std::string escaped_long;
  for (std::size_t i = 0; i < long_line.size(); ++i) escaped_long += "\\t";
  Response reply;
  reply.ok = true;
  reply.op = "grep";
  std::vector<std::string> packed(40);
  std::string expected = R"({"ok":true,"backend":"vorasek-search-sidecar","op":"grep","matches":[)";
  bool first = true;
  const auto add = [&](std::string& run, std::string_view path_text, std::uint64_t number,
                       std::string_view line, std::string_view escaped_line) {
    pack_match(run, number, line);
    expected += std::string(first ? "" : ",") + R"({"path":")" + std::string(path_text) +
                R"(","line_number":)" + std::to_string(number) + R"(,"line":")" + std::string(escaped_line) +
                "\"}";
    first = false;
  };
  for (std::size_t f = 0; f < packed.size(); ++f) {
    // One run far longer than a job; the others of a few thousand hits.
    const std::uint64_t hits = f == 7 ? 300000 : 3000;
    for (std::uint64_t i = 1; i <= hits; ++i) {
      // The path d/\"q<f>, escaped.
      const std::string path = "d/\\\\\\\"q" + std::to_string(f);
      if (f == 3 && i == 1500) {
        add(packed[f], path, i, long_line, escaped_long);
      } else {
        add(packed[f], path, i, "say \"x\" " + std::to_string(i), "say \\\"x\\\" " + std::to_string(i));
      }
    }
  }
  std::vector<std::string> paths;  // the runs' views point into these
  for (std::size_t f = 0; f < packed.size(); ++f) paths.push_back("d/\\\"q" + std::to_string(f));
  for (std::size_t f = 0; f < packed.size(); ++f) reply.matches.push_back({paths[f], packed[f]});
  expected += R"(],"paths":[],"visited":0,"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,)"
              R"("elapsed_ms":0,"truncated_reason":null,"error":null})";
  std::size_t packed_bytes = 0;
  for (const std::string& run : packed) packed_bytes += run.size();
  ASSERT_GT(packed_bytes, std::size_t{6} << 20);  // well past what one thread makes alone

  std::string joined;
  const ReplySink collect = [&](std::string_view piece) {
    EXPECT_LE(piece.size(), REPLY_PIECE_BYTES);
    joined.append(piece);
    return true;
  };
  EXPECT_TRUE(write_response(reply, "\n", collect));
  EXPECT_EQ(joined, expected + "\n");

  std::size_t offered = 0;
  const ReplySink refuse_third = [&](std::string_view) { return ++offered < 3; };
  EXPECT_FALSE(write_response(reply, "\n", refuse_third));
  EXPECT_EQ(offered, 3u);
}

// A line just longer than a job, with nothing to escape, is written whole
// into the writer's own buffer, with no piece handed over in between: the
// piece before it may still be on its way to a slow sink then, and its
// buffer must not be given to the next job yet.
TEST(WriteResponse, AHitWrittenBetweenMadePiecesKeepsTheOneBeforeIt) {
  const std::string tabs(100000, '\t');  // escaped past a piece: the writing goes through a courier
  const std::string plain(65537, 'a');   // one byte longer than a job, written in one go
  std::string packed;
  std::string expected = R"({"ok":true,"backend":"vorasek-search-sidecar","op":"grep","matches":[)";
  std::uint64_t number = 0;
  const auto add = [&](std::string_view line, std::string_view escaped_line) {
    pack_match(packed, ++number, line);
    expected += std::string(number == 1 ? "" : ",") + R"({"path":"f","line_number":)" +
                std::to_string(number) + R"(,"line":")" + std::string(escaped_line) + "\"}";
  };
  std::string escaped_tabs;
  for (std::size_t i = 0; i < tabs.size(); ++i) escaped_tabs += "\\t";
  add(tabs, escaped_tabs);
  for (int round = 0; round < 40; ++round) {
    for (int i = 0; i < 700; ++i) add(std::string(100, 'b'), std::string(100, 'b'));
    add(plain, plain);
  }
  expected += R"(],"paths":[],"visited":0,"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,)"
              R"("elapsed_ms":0,"truncated_reason":null,"error":null})";
  Response reply;
  reply.ok = true;
  reply.op = "grep";
  reply.matches = {{"f", packed}};

  // The sink takes its time before it reads a piece, as a full pipe would.
  std::string joined;
  const ReplySink slow = [&](std::string_view piece) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    joined.append(piece);
    return true;
  };
  EXPECT_TRUE(write_response(reply, "\n", slow));
  EXPECT_TRUE(joined == expected + "\n");
}

// The paths of a large glob reply are made on several threads too: the same
// text as one thread makes, through a sink that takes its time, and a
// refused piece stops the writing.
TEST(WriteResponse, ManyPathsMadeOnSeveralThreadsReadTheSame) {
  Response reply;
  reply.ok = true;
  reply.op = "glob";
  reply.paths_prefix = "/w/\"q\"/";
  std::vector<std::string> rests;
  std::string expected =
      R"({"ok":true,"backend":"vorasek-search-sidecar","op":"glob","matches":[],"paths":[)";
  for (std::size_t i = 0; i < 400000; ++i) {
    // Every seventh path holds a byte that needs escaping.
    rests.push_back("d" + std::to_string(i % 977) + "/f" + std::to_string(i) + (i % 7 == 0 ? "\t.c" : ".c"));
    std::string escaped = rests.back();
    if (i % 7 == 0) escaped.replace(escaped.size() - 3, 1, "\\t");
    expected += std::string(i == 0 ? "" : ",") + R"("/w/\"q\"/)" + escaped + "\"";
  }
  for (const std::string& rest : rests) reply.paths.push_back(rest);
  expected += R"(],"visited":0,"files_skipped_size":0,"files_skipped_binary":0,"dirs_pruned":0,)"
              R"("elapsed_ms":0,"truncated_reason":null,"error":null})";
  ASSERT_GT(expected.size(), std::size_t{8} << 20);  // well past what one thread makes alone

  std::string joined;
  std::size_t pieces = 0;
  const ReplySink slow = [&](std::string_view piece) {
    EXPECT_LE(piece.size(), REPLY_PIECE_BYTES);
    if (++pieces % 8 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    joined.append(piece);
    return true;
  };
  EXPECT_TRUE(write_response(reply, "\n", slow));
  EXPECT_TRUE(joined == expected + "\n");

  std::size_t offered = 0;
  const ReplySink refuse_third = [&](std::string_view) { return ++offered < 3; };
  EXPECT_FALSE(write_response(reply, "\n", refuse_third));
  EXPECT_EQ(offered, 3u);
}

}  // namespace
}  // namespace sidecar::protocol
