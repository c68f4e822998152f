#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace ostrivel::base {
namespace {

using nlohmann::json;

std::string jsonQuoted(std::string_view s) {
  std::string out;
  appendJsonString(out, s);
  return out;
}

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

TEST(JsonNumber, WritesECMAScriptForm) {
  struct Case {
    double x;
    const char* want;
  };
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
  w.integerMember("n", 9007199254740993);
  w.endObject();
}

TEST(JsonWriter, IndentedAndCompactLayout) {
  std::string indented;
  JsonWriter wi(indented, true);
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

  auto indented = encodeJson(json::parse(R"({"a": {}, "b": [], "c": [{}]})"));
  ASSERT_TRUE(indented);
  EXPECT_EQ(*indented, "{\n  \"a\": {},\n  \"b\": [],\n  \"c\": [\n    {}\n  ]\n}");
}

TEST(JsonValue, DeepValueEncodesWithoutRecursion) {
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
  EXPECT_TRUE(obj->contains("k\xEF\xBF\xBD"));
}

TEST(JsonParse, ErrorsGiveOffsetsNotText) {
  struct Case {
    std::string in;
    std::string want;
  };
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
  EXPECT_EQ(deep.error().message, "exceeded max depth at offset 10001");

  // Brackets inside strings do not count.
  std::string quotedBrackets = "[\"" + std::string(kMaxJsonDepth + 5, '[') + "\"]";
  EXPECT_TRUE(parseJson(quotedBrackets));
}

TEST(JsonMember, ExactNameFirstThenCaseFold) {
  const json obj = json::parse(R"({"Name": 1, "name": 2, "ROLE": 3, "Kelvin": 4})");
  ASSERT_NE(findMember(obj, "name"), nullptr);
  EXPECT_EQ(*findMember(obj, "name"), 2);
  EXPECT_EQ(*findMember(obj, "Name"), 1);
  EXPECT_EQ(*findMember(obj, "role"), 3);
  EXPECT_EQ(*findMember(obj, "\u212Aelvin"), 4);  // KELVIN SIGN folds to k
  EXPECT_EQ(findMember(obj, "nam"), nullptr);
  EXPECT_EQ(findMember(json::array(), "name"), nullptr);

  json mutableObj = obj;
  *findMember(mutableObj, "role") = "x";
  EXPECT_EQ(mutableObj["ROLE"], "x");
}

}  // namespace
}  // namespace ostrivel::base
