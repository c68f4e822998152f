/*
 * Checks the JSON writer and parser by comparing exact output bytes, decoded values and error
 * messages. Two small helpers give one string or number as JSON text, and the whole-text functions
 * then serve as the reference: the streaming string escaper, the writer on a sink and the parser
 * fed in pieces must give what they give. The parser is also held against nlohmann's own on
 * thousands of altered texts. Offsets in error messages count input bytes from 1 and include the
 * byte at fault, so the expected numbers can be checked by counting along the input. Inputs
 * holding NUL bytes are built with an explicit length, since a plain literal would end at the
 * first one.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "base/text_sink.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::base {
namespace {

using nlohmann::json;

std::string jsonQuoted(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

// Uses EXPECT and not ASSERT because gtest's fatal checks need a function returning void. After a
// failed status the text is still returned, so the caller's comparison runs too.
std::string numberText(double x) {
  std::string out;
  Status s = appendJsonNumber(out, x);
  EXPECT_TRUE(s) << s.error().message;
  return out;
}

TEST(JsonString, EscapesEachClass) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"plain text", R"("plain text")"},
      {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
      {"a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"<a> & b", R"("\u003ca\u003e \u0026 b")"},
      {"line\u2028para\u2029end", R"("line\u2028para\u2029end")"},
      {"héllo 世界 😀", "\"héllo 世界 😀\""},
      {"\xEF\xBF\xBD", "\"\xEF\xBF\xBD\""},  // a real U+FFFD stays raw
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xC3", R"("\ufffd")"},                      // truncated sequence
      {"\xE2\x82", R"("\ufffd\ufffd")"},            // one escape per invalid byte
      {"\xC0\xAF", R"("\ufffd\ufffd")"},            // overlong form
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},  // encoded surrogate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(jsonQuoted(c.in), c.want);
  }
}

// Long plain runs are scanned many bytes at a time: each byte that needs a
// closer look must be found wherever it falls in such a run.
TEST(JsonString, EscapesWhereverTheByteFallsInALongRun) {
  struct Case {
    std::string in;
    // Held without the surrounding quotes, which the comparison adds outside the filler.
    std::string want;
  };
  const Case cases[] = {
      {"\"", R"(\")"},          {"\\", R"(\\)"},         {"<", R"(\u003c)"},
      {">", R"(\u003e)"},        {"&", R"(\u0026)"},         {"\n", R"(\n)"},
      {std::string(1, '\0'), R"(\u0000)"}, {"\x1f", R"(\u001f)"}, {"\x7f", "\x7f"},
      {" ", " "},               {"\u00e9", "\u00e9"},       {"\u2028", R"(\u2028)"},
      {"\xff", R"(\ufffd)"},     {"\U0001F600", "\U0001F600"},
  };
  for (const Case& c : cases) {
    for (std::size_t at = 0; at <= 40; ++at) {
      SCOPED_TRACE(c.want + " at " + std::to_string(at));
      const std::string before(at, 'a');
      // The filler is 47 bytes in total wherever the tested bytes sit, so only their position
      // changes between rounds. At 40, for instance, 40 a's come before and 7 b's after.
      const std::string after(47 - at, 'b');
      EXPECT_EQ(jsonQuoted(before + c.in + after), "\"" + before + c.want + after + "\"");
    }
  }
}

TEST(JsonNumber, WritesECMAScriptForm) {
  struct Case {
    double x;
    const char* want;
  };
  // The cases sit on both sides of the points where the notation changes: 1e-6 is still written
  // out while 1e-7 takes an exponent, and 1e20 is written out while 1e21 becomes 1e+21. Digits are
  // the shortest that read back as the same double, padded with zeros if needed, so
  // 12345678901234567890 ends in 7000. Negative zero loses its sign.
  const Case cases[] = {
      {0.6, "0.6"},
      {100, "100"},
      {0, "0"},
      {-0.0, "0"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-6, "0.000001"},
      {1.5e-6, "0.0000015"},
      {1e-7, "1e-7"},
      {-1.25e-7, "-1.25e-7"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {1.5e21, "1.5e+21"},
      {12345678901234567890.0, "12345678901234567000"},
      {123456.789, "123456.789"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {5e-324, "5e-324"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(numberText(c.x), c.want);
  }
}

TEST(JsonNumber, NonFiniteFailsAndWritesNothing) {
  const double cases[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
  for (double x : cases) {
    // The bracket already in the string shows that a refused number leaves earlier output as it
    // was, with neither a partial number nor a separator added.
    std::string out = "[";
    JsonWriter w(out);
    EXPECT_FALSE(w.number(x));
    EXPECT_EQ(out, "[");
  }
  std::string out;
  EXPECT_EQ(appendJsonNumber(out, std::nan("")).error().message, "unsupported value: NaN");
  EXPECT_EQ(appendJsonNumber(out, -INFINITY).error().message, "unsupported value: -Inf");
}

void writeSample(JsonWriter& w) {
  w.beginObject();
  w.stringMember("name", "x");
  // key() only names the member; the next begin or value call supplies its value. The calls ending
  // in Member do both at once.
  w.key("empty_object");
  w.beginObject();
  w.endObject();
  w.key("empty_list");
  w.beginArray();
  w.endArray();
  w.key("list");
  w.beginArray();
  w.integer(-1);
  w.boolean(true);
  w.null();
  w.beginObject();
  w.boolMember("ok", false);
  w.endObject();
  w.endArray();
  // This is 2^53 + 1, which a double cannot hold. It comes out with all its digits only if
  // integers never pass through floating point on their way to the text.
  w.integerMember("n", 9007199254740993);
  w.endObject();
}

TEST(JsonWriter, IndentedAndCompactLayout) {
  std::string indented;
  JsonWriter wi(indented, true);
  // The same calls feed both writers, so the layouts can differ only through the constructor's
  // second argument. Empty objects and arrays stay closed up as {} and [] even when indented.
  writeSample(wi);
  EXPECT_EQ(indented,
            "{\n"
            "  \"name\": \"x\",\n"
            "  \"empty_object\": {},\n"
            "  \"empty_list\": [],\n"
            "  \"list\": [\n"
            "    -1,\n"
            "    true,\n"
            "    null,\n"
            "    {\n"
            "      \"ok\": false\n"
            "    }\n"
            "  ],\n"
            "  \"n\": 9007199254740993\n"
            "}");

  std::string compact;
  JsonWriter wc(compact, false);
  writeSample(wc);
  EXPECT_EQ(compact,
            R"({"name":"x","empty_object":{},"empty_list":[],"list":[-1,true,null,{"ok":false}],)"
            R"("n":9007199254740993})");
}

// Numbers in a parsed value are written in the floating form whatever type the parser gave them:
// 1.0 becomes 1, 1e2 becomes 100, and 12345678901234567890, which fits an unsigned 64-bit integer,
// is still rounded to 12345678901234567000. The writer's own integer calls keep all digits
// instead.
TEST(JsonValue, SortsKeysAndWritesNumbersAsFloating) {
  auto doc = parseJson(
      R"({"zeta": 1, "Alpha": [1.0, 12345678901234567890, -0, 1e2], "alpha": {"é": "<&>", "e": null},
          "b": true})");
  ASSERT_TRUE(doc) << doc.error().message;
  auto text = encodeJson(*doc, false);
  ASSERT_TRUE(text) << text.error().message;
  // Byte order: upper case before lower case, "e" before "é".
  EXPECT_EQ(*text,
            "{\"Alpha\":[1,12345678901234567000,0,100],"
            "\"alpha\":{\"e\":null,\"é\":\"\\u003c\\u0026\\u003e\"},\"b\":true,\"zeta\":1}");

  // With no second argument the encoder indents.
  auto indented = encodeJson(json::parse(R"({"a": {}, "b": [], "c": [{}]})"));
  ASSERT_TRUE(indented);
  EXPECT_EQ(*indented, "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {}\n  ]\n}");
}

TEST(JsonValue, DeepValueEncodesWithoutRecursion) {
  // The deepest nesting the parser accepts. Brackets alone have a compact form equal to the input,
  // so the input doubles as the expected output.
  const std::size_t depth = kMaxJsonDepth;
  std::string text(depth, '[');
  text.append(depth, ']');
  auto doc = parseJson(text);
  ASSERT_TRUE(doc) << doc.error().message;
  auto out = encodeJson(*doc, false);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, text);
}

TEST(JsonValue, NonFiniteNumberFails) {
  json v = json::object();
  // Set by hand because text cannot produce it: the parser refuses a number such as 1e400 as out
  // of range.
  v["x"] = std::numeric_limits<double>::infinity();
  auto out = encodeJson(v);
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "unsupported value: +Inf");
}

TEST(JsonParse, AcceptsAnyValueWithSurroundingSpace) {
  EXPECT_EQ(*parseJson(" 1 "), json(1));
  EXPECT_EQ(*parseJson("\"a\"\n"), json("a"));
  EXPECT_EQ(*parseJson("null"), json(nullptr));
  EXPECT_EQ(*parseJson("\t[true]\r\n"), json::parse("[true]"));
}

TEST(JsonParse, ReadsBrokenTextInStringsAsReplacementChar) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"\"a\xff"
       "b\"",
       "a\xEF\xBF\xBD"
       "b"},
      {"\"\xE2\x82\"", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800")", "\xEF\xBF\xBD"},
      {R"("\udc00x")", "\xEF\xBF\xBDx"},
      {R"("\ud800\u0041")",
       "\xEF\xBF\xBD"
       "A"},
      {R"("\udc00\ud800")", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {R"("\ud800\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\\ud800")", "\\ud800"},  // an escaped backslash, not an escape
      {"\"\xEF\xBF\xBD\"", "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseJson(c.in);
    ASSERT_TRUE(got) << got.error().message;
    EXPECT_EQ(got->get<std::string>(), c.want);
  }
  // Keys are strings too.
  auto obj = parseJson("{\"k\xff\": 1}");
  ASSERT_TRUE(obj);
  // Lookup must use the repaired spelling, because the invalid byte is replaced before the key is
  // stored.
  EXPECT_TRUE(obj->contains("k\xEF\xBF\xBD"));
}

TEST(JsonParse, ErrorsGiveOffsetsNotText) {
  struct Case {
    std::string in;
    std::string want;
  };
  // In {"a":x} the x is the sixth byte, hence offset 6. A number out of range is reported at its
  // last byte: in [1e400] that is the final 0, also 6. A leading byte order mark is not skipped
  // and fails at offset 1. After a leading 0 the number is complete, so in 01 the 1 counts as text
  // after the top-level value.
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {"   ", "unexpected end of JSON input"},
      {R"({"a": [1, 2)", "unexpected end of JSON input"},
      {R"("unterminated)", "unexpected end of JSON input"},
      {R"({"a":x})", "invalid character at offset 6"},
      {"{} x", "invalid character after top-level value at offset 4"},
      {"[1] [2]", "invalid character after top-level value at offset 5"},
      {"\xEF\xBB\xBF{}", "invalid character at offset 1"},
      {std::string("{}\0", 3), "invalid character after top-level value at offset 3"},
      {std::string("[1,\0 2]", 7), "invalid character at offset 4"},
      {std::string("[\"a\0\"]", 6), "invalid character at offset 4"},
      // Offsets count input bytes, before an invalid byte became three.
      {"[\"\xff\xff\", x]", "invalid character at offset 8"},
      {"{'a': 1}", "invalid character at offset 2"},
      {"[1,]", "invalid character at offset 4"},
      {"01", "invalid character after top-level value at offset 2"},
      {"[1e400]", "number out of range at offset 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto got = parseJson(c.in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST(JsonParse, ErrorNeverQuotesTheInput) {
  // The marker text appears as a bare word, in a string that is never closed, after a finished
  // value, and just before a raw control character. nlohmann's own messages quote the text last
  // read, so handing one of them on unchanged would fail here.
  for (std::string in : {R"({"token": sk-live-hunter2})", R"({"token": "sk-live-hunter2)",
                         R"({"token": "sk-live-hunter2"} sk-live-hunter2)",
                         "{\"token\": \"sk-live-hunter2\x01\"}"}) {
    SCOPED_TRACE(in);
    auto got = parseJson(in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message.find("hunter2"), std::string::npos) << got.error().message;
  }
}

TEST(JsonParse, DepthLimit) {
  const auto nested = [](std::size_t depth, char open, char close) {
    std::string s(depth, open);
    // An object level needs a key, so the opening part is rebuilt as {"a": repeated, with 1 as the
    // innermost value. For arrays the repeated bracket is enough, the innermost one being empty.
    if (open == '{') {
      s.clear();
      for (std::size_t i = 0; i < depth; ++i) s += R"({"a":)";
      s += "1";
    }
    s.append(depth, close);
    return s;
  };
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, '[', ']')));
  EXPECT_TRUE(parseJson(nested(kMaxJsonDepth, '{', '}')));

  auto deep = parseJson(nested(kMaxJsonDepth + 1, '[', ']'));
  ASSERT_FALSE(deep);
  // The first bracket beyond the limit is the one reported, so this literal ties the test to a
  // limit of 10000 and must change along with kMaxJsonDepth.
  EXPECT_EQ(deep.error().message, "exceeded max depth at offset 10001");

  // Brackets inside strings do not count.
  std::string quotedBrackets = "[\"" + std::string(kMaxJsonDepth + 5, '[') + "\"]";
  EXPECT_TRUE(parseJson(quotedBrackets));
}

TEST(JsonMember, ExactNameFirstThenCaseFold) {
  const json obj = json::parse(R"({"Name": 1, "name": 2, "ROLE": 3, "Kelvin": 4})");
  ASSERT_NE(findMember(obj, "name"), nullptr);
  // Both Name and name are present, so this tells an exact match from the first one that fits when
  // case is ignored: a lookup that only folded case would give the same member for both spellings.
  EXPECT_EQ(*findMember(obj, "name"), 2);
  EXPECT_EQ(*findMember(obj, "Name"), 1);
  EXPECT_EQ(*findMember(obj, "role"), 3);
  EXPECT_EQ(*findMember(obj, "\u212Aelvin"), 4);  // KELVIN SIGN folds to k
  EXPECT_EQ(findMember(obj, "nam"), nullptr);
  // A value that is not an object has no members, so the lookup gives a null pointer instead of
  // throwing.
  EXPECT_EQ(findMember(json::array(), "name"), nullptr);

  json mutableObj = obj;
  *findMember(mutableObj, "role") = "x";
  // Writing through the returned pointer changes the member in place under its stored spelling; no
  // second member named role is what receives the value.
  EXPECT_EQ(mutableObj["ROLE"], "x");
}


// Texts whose escaping depends on more than one byte at a time.
std::vector<std::string> escapeCases() {
  // The text that mixes everything has to stay last, because the test that empties the output
  // between pieces picks it with back().
  return {
      "plain text",
      "\u00e9 \u4e16\u754c \U0001F600",                   // two-, three- and four-byte characters
      "\u2028\u2029",                                     // escaped although valid
      "<a> & b \"q\" \\ /",                                // escaped ASCII
      std::string("\x00\x01\x1f\x7f\n\r\t\b\f", 9),         // control characters
      "\xEF\xBF\xBD",                                     // a real U+FFFD stays raw
      "\xff\x80\xfe",                                     // bytes that start nothing
      "a\xC3",                                            // cut short at the end
      "\xE2\x82" "b",                                     // cut short before ASCII
      "\xF0\x9F\x98" "\xF0\x9F\x98\x80",                  // cut short before a whole one
      "\xC0\xAF \xE0\x80\xAF",                            // overlong forms
      "\xED\xA0\x80\xED\xBF\xBF",                         // encoded surrogates
      "\xF4\x90\x80\x80 \xF5\x80",                        // past U+10FFFF
      "\xE2\x80\xA8\xE2\x80" "\xE2\x80\xA9",              // U+2028, cut, U+2029
      "x\U0001F600\xF0\x9F\xE2\x80\xA8\u00e9\xff<",       // all of it at once
  };
}

std::string streamedJson(const std::vector<std::string_view>& pieces) {
  std::string out;
  JsonStringStream stream(out);
  for (auto piece : pieces) stream.append(piece);
  stream.finish();
  return out;
}

TEST(JsonStringStream, MatchesTheWholeTextAtEveryCut) {
  for (const std::string& text : escapeCases()) {
    SCOPED_TRACE(jsonQuoted(text));
    const std::string want = jsonQuoted(text);
    const std::string_view t = text;
    EXPECT_EQ(streamedJson({t}), want);
    EXPECT_EQ(streamedJson({}), "\"\"");
    // Every single cut, every pair of cuts, empty pieces between.
    for (std::size_t i = 0; i <= t.size(); ++i) {
      EXPECT_EQ(streamedJson({t.substr(0, i), t.substr(i)}), want) << "cut at " << i;
      // Starting j at i makes the middle piece empty in the first round. Together with the literal
      // empty piece, this shows that an empty piece neither ends nor alters a character left half
      // read.
      for (std::size_t j = i; j <= t.size(); ++j) {
        EXPECT_EQ(streamedJson({t.substr(0, i), "", t.substr(i, j - i), t.substr(j)}), want)
            << "cuts at " << i << " and " << j;
      }
    }
    std::vector<std::string_view> bytes;
    for (std::size_t i = 0; i < t.size(); ++i) bytes.push_back(t.substr(i, 1));
    EXPECT_EQ(streamedJson(bytes), want) << "byte by byte";
  }
}

TEST(JsonStringStream, OutputMayBeHandedOnBetweenPieces) {
  const std::string text = escapeCases().back();
  std::string out;
  std::string got;
  JsonStringStream stream(out);
  for (char c : text) {
    stream.append(std::string_view(&c, 1));
    got += out;
    // Once emptied, the output cannot be corrected by the stream. A character whose bytes are
    // still arriving must therefore be held inside the stream, and offsets into the output cannot
    // be relied on from one append to the next.
    out.clear();
  }
  stream.finish();
  got += out;
  EXPECT_EQ(got, jsonQuoted(text));
}

// A writer on a sink escapes a long string in pieces and hands them on as it
// goes, with the same bytes as a writer on a string.
TEST(JsonWriter, OnASinkStreamsLongStringsWithTheSameBytes) {
  constexpr std::size_t kPiece = 256 * 1024;  // the writer's piece size
  std::string text(3 * kPiece + 100, 'a');
  // Multi-byte characters, invalid bytes and escapes astride the cuts.
  for (std::size_t cut : {kPiece, 2 * kPiece, 3 * kPiece}) {
    // Two bytes of the four-byte character fall on each side of the cut. This and the later edits
    // replace bytes with equally many, so the length and the other cut positions do not move.
    text.replace(cut - 2, 4, "\xF0\x9F\x98\x80");
  }
  text.replace(kPiece + 500, 3, "\xE2\x80\xA8");
  text[2 * kPiece + 7] = '\xff';
  text[100] = '"';

  // The string-backed writer sets the expected bytes. Both writers leave the indentation argument
  // at its default, so any difference comes from the streaming.
  std::string whole;
  JsonWriter plain(whole);
  plain.beginArray();
  plain.string(text);
  plain.string("short");
  plain.endArray();

  std::vector<std::string> pieces;
  TextSink sink(
      [&](std::string_view piece) -> Status {
        // Copies the bytes, since the view is only a loan for the length of the call.
        pieces.emplace_back(piece);
        return {};
      },
      64 * 1024);
  JsonWriter w(sink);
  w.beginArray();
  w.string(text);
  w.string("short");
  w.endArray();
  ASSERT_TRUE(sink.finish());
  std::string joined;
  for (const auto& p : pieces) joined += p;
  EXPECT_EQ(joined, whole);
  EXPECT_GE(pieces.size(), 3u);
  // The bound is 327,680 bytes, less than half of the 786,532-byte input string, so a writer that
  // escaped the whole string before handing it on would fail here.
  for (const auto& p : pieces) EXPECT_LE(p.size(), kPiece + 64 * 1024);
}

// A source that hands out `text` in pieces of at most `size` bytes.
JsonSource piecesOf(const std::string& text, std::size_t size) {
  // The text is held by reference and must outlive the source, so a temporary must not be passed.
  // The read position lives in the lambda, which is why it is mutable. Seven bytes in pieces of 3
  // come as 3, 3, 1 and then 0, and the 0 marks the end.
  return [&text, size, at = std::size_t{0}](char* buf, std::size_t n) mutable -> Result<std::size_t> {
    const std::size_t k = std::min({size, n, text.size() - at});
    std::copy_n(text.data() + at, k, buf);
    at += k;
    return k;
  };
}

Result<json> parsePieces(const std::string& text, std::size_t size) {
  json doc;
  JsonDomBuilder builder(doc);
  // On failure the error is returned at once, so the partly built value never reaches the caller.
  TRY(parseJsonEvents(piecesOf(text, size), builder));
  return doc;
}

std::string outcome(const Result<json>& r) {
  // Folds value and error into one string so that two runs compare in a single check. dump()
  // writes 1 and 1.0 differently, so a change in number type shows, which comparing the json
  // values would miss.
  return r ? "value " + r->dump() : "error " + r.error().message;
}

// Inputs that exercise the pass: repairs, escapes, strings the pass decodes
// and ones nlohmann must refuse, limits and cut texts.
std::vector<std::string> frontEndCases() {
  std::vector<std::string> cases = {
      R"({"a": [1, -2.5e3, true, false, null, {}, []], "b": {"c": "d"}})",
      "[\"a\xff" "b\", \"\xE2\x82\", \"k\xC3\"]",
      R"(["\ud800", "\udc00x", "\ud800\u0041", "\udc00\ud800", "\ud800\ud83d\ude00"])",
      R"(["\ud83d\ude00", "\\ud800", "\u0000\u00e9\u4e16", "\/\b\f\n\r\t\"\\"])",
      "{\"k\xff\": 1, \"\xED\xA0\x80\": \"\xF0\x9F\x98\x80\"}",
      "[\"\xff\xff\", x]",
      "{\"\xff\" \"b\"}",
      R"({"a" "b"})",
      R"(["abc\qdef"])",
      R"(["abc\u12G4"])",
      "[\"abc\x01" "def\"]",
      R"(["unterminated)",
      "[\"unterminated \\",
      R"(["\ud800)",
      std::string("[\"a\0\"]", 6),
      std::string("{}\0", 3),
      std::string("[1,\0 2]", 7),
      "\xEF\xBB\xBF{}",
      "{} x",
      "[1e400]",
      "",
      "  ",
      "\"top\"",
      "[" + std::string(kMaxJsonDepth - 1, '[') + std::string(kMaxJsonDepth, ']'),
      "[x" + std::string(kMaxJsonDepth + 1, '['),  // the limit beats the earlier error
      "[\"" + std::string(kMaxJsonDepth + 5, '[') + "\"]",
      std::string("[\"x\"]\0", 6) + std::string(kMaxJsonDepth + 1, '['),  // nothing counts after a NUL
  };
  // Long strings, with escapes and repairs where pieces are cut.
  std::string longText;
  // One round adds 28 bytes, 5,600 in all, so even the largest pieces of 4096 bytes cut this
  // string. The 28-byte round and the odd piece sizes put the cuts at varying places inside
  // escapes and characters.
  for (int i = 0; i < 200; ++i) longText += "ab\\\"c\\u00e9\\ud83d\\ude00\xff\xE2\x80\xA8 ";
  cases.push_back("{\"long\": \"" + longText + "\", \"n\": 1}");
  // The same long string is now followed by a missing comma, then holds a bad escape, then a raw
  // control character, and at last has no end. Each failure comes after many repairs and cuts,
  // where a miscounted offset would have built up.
  cases.push_back("{\"long\": \"" + longText + "\" \"n\": 1}");
  cases.push_back("[\"" + longText + "\\x\"]");
  cases.push_back("[\"" + longText + "\x02\"]");
  cases.push_back("[\"" + longText);
  return cases;
}

TEST(JsonParse, PiecesGiveWhatTheWholeTextGives) {
  for (const std::string& text : frontEndCases()) {
    SCOPED_TRACE(text.substr(0, 60));
    const std::string want = outcome(parseJson(text));
    for (std::size_t size : {1, 2, 3, 5, 7, 13, 64, 4096}) {
      EXPECT_EQ(outcome(parsePieces(text, size)), want) << "pieces of " << size;
    }
  }
}

// Where the text needs no repair, the pass must be invisible: nlohmann's own
// parser gives the same value, or fails at the same byte. Every byte of a
// sample is replaced in turn by bytes that matter to the grammar, or dropped,
// and every prefix is tried.
TEST(JsonParse, AgreesWithNlohmannOnTextsNeedingNoRepair) {
  const std::string sample =
      R"({"name": "tab\there \"quoted\" back\\slash \/ \b\f\n\r \u0041\u00e9\u4e16",)"
      R"( "list": [0, -1, 2.5, -3e-2, 1E+2, 123456789012345678901, true, false, null],)"
      R"( "nested": {"empty": {}, "none": [], "deep": [[{"k": "v"}]]},)"
      R"( "long": "a long string value that runs well past a few pieces of input"})";
  std::vector<std::string> texts;
  // Split after \x01 because the e that follows is a hex digit. With these 18 bytes, one deletion
  // and one prefix, each position of the sample yields 20 texts.
  const std::string bytes = "\"\\ux0a{}[],: \x01" "e-.9";
  for (std::size_t i = 0; i < sample.size(); ++i) {
    for (char c : bytes) texts.push_back(sample.substr(0, i) + c + sample.substr(i + 1));
    texts.push_back(sample.substr(0, i) + sample.substr(i + 1));
    texts.push_back(sample.substr(0, i));
  }
  const RE2 surrogate(R"(\\u[dD][89abAB])");
  std::size_t checked = 0;
  for (const std::string& text : texts) {
    if (RE2::PartialMatch(text, surrogate)) continue;  // repaired by design
    SCOPED_TRACE(text);
    const auto ours = parseJson(text);
    EXPECT_EQ(outcome(parsePieces(text, 3)), outcome(ours));
    try {
      const json theirs = json::parse(text);
      ASSERT_TRUE(ours) << ours.error().message;
      EXPECT_EQ(*ours, theirs);
    } catch (const json::parse_error& e) {
      ASSERT_FALSE(ours);
      const std::string& m = ours.error().message;
      if (m == "unexpected end of JSON input") {
        // nlohmann also counts the read that meets the end of input, so its position lies beyond
        // the last byte. For a three-byte text such as [1, it is 4.
        EXPECT_GT(e.byte, text.size());
      } else {
        EXPECT_TRUE(m.ends_with(" at offset " + std::to_string(e.byte))) << m << " vs " << e.byte;
      }
    } catch (const json::out_of_range&) {
      // Reached when an edit makes a huge exponent, such as an e put in place of a digit of the
      // long integer. nlohmann throws a separate exception type for this, and it carries no byte
      // position to compare.
      ASSERT_FALSE(ours);
      EXPECT_TRUE(ours.error().message.starts_with("number out of range")) << ours.error().message;
    }
    ++checked;
  }
  // Guards against the loop passing because nearly everything was skipped.
  EXPECT_GT(checked, 5000u);
}

TEST(JsonParse, RepairedAndDecodedTextsKeepInputOffsets) {
  struct Case {
    std::string in;
    std::string want;
  };
  std::string longText(1000, 'a');
  const Case cases[] = {
      {"{\"\xff\" \"b\"}", "invalid character at offset 8"},
      {"{\"k\xff\xfe\": 1 2}", "invalid character at offset 11"},
      {"[\"" + longText + "\" x]", "invalid character at offset 1005"},
      {"[\"\xff" + longText + "\\q\"]", "invalid character at offset 1005"},
      {"[\"\\ud800" + longText + "\x01\"]", "invalid character at offset 1009"},
      {"[\"\\ud800\", \"\xff\"] x", "invalid character after top-level value at offset 17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in.substr(0, 40));
    auto got = parseJson(c.in);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.want);
  }
}

TEST(JsonParseFile, ReadsInPiecesAndNamesTheFile) {
  ostrivel::testing::TempDir dir;
  std::string text = "[";
  // The running number changes the item's length, so escapes, multi-byte characters and invalid
  // bytes do not keep meeting read boundaries at the same place.
  for (int i = 0; i < 9000; ++i) text += "\"\\u00e9\xE4\xB8\x96\\ud83d\\ude00 line " + std::to_string(i) + " \xff\", ";
  // Every item before it ends in a comma, so a final null is needed to make the list valid.
  text += "null]";
  ASSERT_GT(text.size(), 300'000u);
  dir.write("big.json", text);
  json doc;
  JsonDomBuilder builder(doc);
  ASSERT_TRUE(parseJsonFile(dir / "big.json", builder));
  EXPECT_EQ(doc, *parseJson(text));

  json none;
  JsonDomBuilder other(none);
  auto missing = parseJsonFile(dir / "missing.json", other);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message,
            "open " + dir / "missing.json" + ": no such file or directory");
  // A directory can be opened for reading and fails only at the first read, so the message starts
  // with read where the missing file's starts with open.
  auto directory = parseJsonFile(dir.path(), other);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "read " + dir.path() + ": is a directory");
}

// A string past 16 MiB gets room for the rest of the file at once; one that
// outgrows it (each invalid byte becomes three) still grows as it must, and
// the strings after it read as ever.
TEST(JsonParseFile, LongStringsReadWholeAlsoPastTheirRoom) {
  ostrivel::testing::TempDir dir;
  const std::size_t plain = (std::size_t{17} << 20) + 3;
  const std::size_t invalid = std::size_t{1} << 20;
  std::string text = "[\"";
  text.append(plain, 'b');
  text += "\", \"after\", \"";
  text.append(plain, 'a');
  // The last string decodes to 17 MiB + 3 bytes plus three times 1 MiB, about 2 MiB more than the
  // file bytes it comes from. Room reserved by file size is therefore not enough and must grow.
  text.append(invalid, '\xff');
  text += "\"]";
  dir.write("long.json", text);
  json doc;
  JsonDomBuilder builder(doc);
  ASSERT_TRUE(parseJsonFile(dir / "long.json", builder));
  ASSERT_TRUE(doc.is_array());
  ASSERT_EQ(doc.size(), 3u);
  // The expected value of doc[2], built from the decoded form and not from the file text.
  std::string first(plain, 'a');
  for (std::size_t i = 0; i < invalid; ++i) first += "\xEF\xBF\xBD";
  // Compares inside EXPECT_TRUE so that a failure does not print strings of many megabytes.
  EXPECT_TRUE(doc[0].get_ref<const std::string&>() == std::string(plain, 'b'));
  EXPECT_EQ(doc[1], "after");
  EXPECT_TRUE(doc[2].get_ref<const std::string&>() == first);
}

TEST(JsonParse, SourceErrorsComeAsTheyStand) {
  json doc;
  JsonDomBuilder builder(doc);
  int calls = 0;
  const JsonSource failing = [&](char* buf, std::size_t) -> Result<std::size_t> {
    if (calls++ == 0) {
      std::copy_n("[1, 2, ", 7, buf);
      return 7;
    }
    // The bytes handed over so far stop in the middle of an array. Treating the failed read as the
    // end of the data would give the unexpected-end message and hide the real cause.
    return fail("read /in: input/output error");
  };
  auto r = parseJsonEvents(failing, builder);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "read /in: input/output error");
}

// Expects every string to be one text, and notes each string's event: "="
// when it was read as that text, else the text the event got.
class ExpectingEvents final : public JsonEventsExpecting {
 public:
  explicit ExpectingEvents(std::string want) : want_(std::move(want)) {}

  std::string_view expectedString() override { return want_; }
  // Comes before the string or key event it belongs to, so it is only remembered here and used up
  // when that event is noted.
  void expectedStringRead() override { read_ = true; }
  bool string(string_t& v) override {
    seen.push_back(note(v));
    return true;
  }
  bool key(string_t& v) override {
    seen.push_back("key " + note(v));
    return true;
  }
  // The events that carry no string just return true, since false would tell the parser to stop.
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

  std::vector<std::string> seen;

 private:
  std::string note(const std::string& v) {
    // Reads and clears the mark in one step, so it covers a single event and cannot leak into the
    // next string.
    const bool read = std::exchange(read_, false);
    if (!read) return v;
    // A matched string must arrive empty. If its text were delivered as well, the note would begin
    // with "= and", which equals no expected entry, and the test would fail.
    return v.empty() ? "=" : "= and " + v;
  }

  std::string want_;
  bool read_ = false;
};

// A string that is exactly the text the receiver expects comes as an empty
// string once it is known to be that text, escapes and repairs resolved;
// any other string, a prefix of the text or the text and more included,
// comes whole, also when it parts from the text late or astride a piece.
TEST(JsonParse, AnExpectedStringIsMatchedNotGivenAgain) {
  std::string want;
  for (int i = 0; want.size() < 300'000; ++i) {
    want += "line " + std::to_string(i) + " \u00e9t\u00e9 <&> \"q\" \xef\xbf\xbd\n";
  }
  std::string literal;
  appendJsonString(literal, want);
  std::string lateDiff = want;
  // Changes the final line feed, so the strings part only after more than 300,000 bytes have
  // matched. The receiver must still get those matched bytes, not just the remainder.
  lateDiff.back() = 'X';
  std::string earlyDiff = want;
  earlyDiff[3] = 'X';
  std::string lateDiffLiteral;
  appendJsonString(lateDiffLiteral, lateDiff);
  std::string earlyDiffLiteral;
  appendJsonString(earlyDiffLiteral, earlyDiff);
  // Ends just after a line feed, so the prefix does not split a character.
  const std::string prefix = want.substr(0, want.find('\n', 200'000) + 1);
  std::string prefixLiteral;
  appendJsonString(prefixLiteral, prefix);
  // An invalid byte reads as U+FFFD, which the text holds.
  std::string repaired = literal;
  // Can be found as raw bytes because a real U+FFFD is written unescaped.
  const std::size_t fffd = repaired.find("\xef\xbf\xbd");
  ASSERT_NE(fffd, std::string::npos);
  repaired.replace(fffd, 3, "\xff");

  // Cutting the closing quote off the literal and adding x gives the expected text plus one
  // character, which has to stop counting as a match at the very end. The object uses the text as
  // a key and its repaired form as the value, so both kinds of string event are matched.
  const std::string text = "[" + literal + ", " + lateDiffLiteral + ", " + earlyDiffLiteral + ", " +
                           prefixLiteral + ", " + literal.substr(0, literal.size() - 1) + "x\", " +
                           "\"\", {" + literal + ": " + repaired + "}]";
  const std::vector<std::string> expected = {
      "=", lateDiff, earlyDiff, prefix, want + "x", "", "key =", "=",
  };
  for (const std::size_t size : {std::size_t{7}, std::size_t{4093}, text.size()}) {
    SCOPED_TRACE(size);
    ExpectingEvents events(want);
    ASSERT_TRUE(parseJsonEvents(piecesOf(text, size), events));
    EXPECT_TRUE(events.seen == expected);
    // The check above says only that something differs. This loop names the index and prints at
    // most 80 characters, and it stops at the shorter list in case events are missing.
    for (std::size_t i = 0; i < std::min(events.seen.size(), expected.size()); ++i) {
      EXPECT_TRUE(events.seen[i] == expected[i]) << i << ": " << events.seen[i].substr(0, 80);
    }
  }
  ExpectingEvents whole(want);
  ASSERT_TRUE(parseJsonEvents(text, whole));
  EXPECT_TRUE(whole.seen == expected);
  // A long string that parts from the text at its end comes whole.
  const std::string longWant(std::size_t{17} << 20, 'w');
  std::string longOther = longWant;
  longOther.back() = 'o';
  ExpectingEvents longer(longWant);
  // The matching string comes second to show that a failed match on 17 MiB leaves nothing behind
  // that would spoil the next one.
  ASSERT_TRUE(parseJsonEvents("[\"" + longOther + "\", \"" + longWant + "\"]", longer));
  ASSERT_EQ(longer.seen.size(), 2u);
  EXPECT_TRUE(longer.seen[0] == longOther);
  EXPECT_EQ(longer.seen[1], "=");
  // Nothing expected: every string comes as it is.
  ExpectingEvents none("");
  ASSERT_TRUE(parseJsonEvents(R"(["a", {"b": ""}])", none));
  // The empty value is noted as an empty string and not as "=", so an empty expected text is never
  // reported as read, not even for a string that equals it.
  EXPECT_EQ(none.seen, (std::vector<std::string>{"a", "key b", ""}));
}

}  // namespace
}  // namespace ostrivel::base
