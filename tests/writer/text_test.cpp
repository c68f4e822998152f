#include "writer/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "support/tempdir.hpp"

namespace ostrivel::writer {
namespace {

TEST(WriterText, SafeSlug) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c :
       {Case{"My Skill!", "my-skill"}, Case{"Über cool", "ber-cool"}, Case{"a__b", "a-b"},
        Case{"--x--", "x"}, Case{"Code Review (v2)", "code-review-v2"}, Case{"", "unnamed"},
        Case{"----", "unnamed"}, Case{"漢字", "unnamed"}, Case{std::string("a\0b", 3), "a-b"},
        Case{"..", "unnamed"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(safeSlug(c.in), c.want);
  }
}

TEST(WriterText, SingleLine) {
  EXPECT_EQ(singleLine("  a\r\nb  "), "a b");
  EXPECT_EQ(singleLine("a\n\nb"), "a  b");
  EXPECT_EQ(singleLine(" \t\n\u00a0 "), "");
  EXPECT_EQ(singleLine("a \t b"), "a \t b");
}

TEST(WriterText, CleanKestroveRel) {
  struct Case {
    std::string in, want;  // want "" means rejected
  };
  for (const Case& c :
       {Case{"./a//b/", "a/b"}, Case{"a/b/..", "a"}, Case{"..foo/bar", "..foo/bar"},
        Case{"a\\..\\b", "a\\..\\b"}, Case{"a/../../b", ""}, Case{"/etc/x", ""}, Case{"", ""},
        Case{".", ""}, Case{"..", ""}, Case{"../x", ""}, Case{"a/..", ""},
        Case{std::string("a\0/../../x", 10), ""}, Case{std::string("ok\0", 3), ""}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(cleanKestroveRel(c.in), c.want);
  }
}

TEST(WriterText, PathComponentKeepsSingleNamesAndSlugsTheRest) {
  struct Case {
    std::string in, want;
  };
  for (const Case& c :
       {Case{"pre-commit.sh", "pre-commit.sh"}, Case{"Feedback", "Feedback"},
        Case{".hidden", ".hidden"}, Case{"...", "..."}, Case{"a/b", "a-b"}, Case{"a\\b", "a-b"},
        Case{"..", "unnamed"}, Case{".", "unnamed"}, Case{"", "unnamed"}, Case{"/", "unnamed"},
        Case{std::string("x\0y", 3), "x-y"}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(pathComponent(c.in), c.want);
  }
}

TEST(WriterText, PathComponentShortensLongNames) {
  // A single name too long to leave room beside it is cut with a hash; a
  // long name that is not a single component is slugged, which caps it too.
  std::string kana;
  for (int i = 0; i < 300; ++i) kana += "\u3042";  // three bytes each
  const std::string cut = pathComponent(kana);
  EXPECT_LE(cut.size(), base::kSlugMaxBytes);
  EXPECT_TRUE(cut.starts_with(kana.substr(0, 180))) << cut;
  EXPECT_NE(pathComponent(kana + "x"), cut);
  EXPECT_EQ(pathComponent(std::string(base::kSlugMaxBytes, 'h')),
            std::string(base::kSlugMaxBytes, 'h'));
  EXPECT_EQ(pathComponent("a/" + std::string(300, 'b')).size(), base::kSlugMaxBytes);
}

TEST(WriterText, CarriedPathsCutLongElementsApart) {
  const std::string a(300, 'a');
  const std::string p(base::kNameMaxBytes, 'p');  // the two names below share 255 bytes
  // What a plain cut would make of two long names, taken as they stand by a
  // file and a directory of the same set.
  const std::string oneCut = base::shortenName(p + "one", base::kNameMaxBytes);
  const std::string aCut = base::shortenName(a, base::kNameMaxBytes);
  const std::vector<std::string> held = {
      "scripts/" + a + "/run.sh",     // 0
      "scripts/" + a + "/lib.sh",     // 1
      p + "one",                      // 2
      p + "two",                      // 3
      oneCut,                         // 4
      "scripts/" + aCut + "/run.sh",  // 5
      "./x//" + a + "/../y",          // 6
      "../" + a,                      // 7
      "a//b",                         // 8
  };
  const CarriedPaths paths(held, std::identity{});
  std::vector<std::string> got;
  for (const std::string& h : held) got.push_back(paths.of(h));

  for (const std::string& g : got) {
    SCOPED_TRACE(g);
    for (std::size_t start = 0, slash = 0; slash != std::string::npos; start = slash + 1) {
      slash = g.find('/', start);
      EXPECT_LE((slash == std::string::npos ? g.size() : slash) - start, base::kNameMaxBytes);
    }
  }
  // One long directory stays one directory, cut as the helper cuts names.
  EXPECT_TRUE(got[0].starts_with("scripts/" + a.substr(0, 200))) << got[0];
  EXPECT_TRUE(got[0].ends_with("/run.sh"));
  EXPECT_EQ(got[1], got[0].substr(0, got[0].size() - 6) + "lib.sh");
  // Names that share more than a file name holds stay apart, and no cut
  // lands on what a file of the set takes as it stands.
  EXPECT_NE(got[2], got[3]);
  EXPECT_EQ(got[4], oneCut);
  EXPECT_NE(got[2], oneCut);
  EXPECT_EQ(got[5], "scripts/" + aCut + "/run.sh");
  EXPECT_NE(got[0], got[5]);
  // Otherwise as `cleanKestroveRel`: a long element that ".." takes away is
  // no cut, and a path that climbs out is still refused.
  EXPECT_EQ(got[6], "x/y");
  EXPECT_EQ(got[7], "");
  EXPECT_EQ(got[8], "a/b");
  // A text names a file by its path unless that was cut.
  EXPECT_EQ(paths.named("a//b"), "a//b");
  EXPECT_EQ(paths.named(held[2]), got[2]);

  // Written paths read back and written again keep their names.
  std::vector<std::string> again;
  for (const std::string& g : got) {
    if (!g.empty()) again.push_back(g);
  }
  const CarriedPaths second(again, std::identity{});
  for (const std::string& g : again) EXPECT_EQ(second.of(g), g);
}

TEST(WriterText, YamlScalarAndString) {
  EXPECT_EQ(yamlScalar(""), "\"\"");
  EXPECT_EQ(yamlScalar("a\\"), "\"a\\\\\"");
  EXPECT_EQ(yamlScalar("say \"hi\"\nbye"), "\"say \\\"hi\\\" bye\"");
  EXPECT_EQ(yamlScalar("a\rb\tc\x01\x7f"), "\"a\\u000Db\\u0009c\\u0001\\u007F\"");
  EXPECT_EQ(yamlScalar("é \u0085 \xff"), "\"é \\u0085 \ufffd\"");

  EXPECT_EQ(yamlString(""), "\"\"");
  EXPECT_EQ(yamlString("anthropic/claude-3.5_sonnet-v2"), "anthropic/claude-3.5_sonnet-v2");
  EXPECT_EQ(yamlString("a b"), "\"a b\"");
  EXPECT_EQ(yamlString("C:\\x"), "\"C:\\\\x\"");
  EXPECT_EQ(yamlString("a\nb"), "\"a b\"");
  for (const char* bare : {"true", "null", "42"}) EXPECT_EQ(yamlString(bare), bare);
}

// The quoted forms must read back through real YAML and TOML parsers with
// every awkward character intact (line feeds aside, which become spaces).
TEST(WriterText, YamlScalarReadsBackInPythonYamlAndToml) {
  testing::TempDir dir;
  const std::string value =
      "q\"b\\s\rcr\ttab\x01\x1f\x7f <&> é \u0085\u009f\uffff bad\xff\xc3 end\\";
  const std::string expected =
      "q\"b\\s\rcr\ttab\x01\x1f\x7f <&> é \u0085\u009f\uffff bad\ufffd\ufffd end\\";
  dir.write("v.yaml", "---\nname: " + yamlScalar(value) + "\nbare: " + yamlString("x-1.2/y") +
                          "\nquoted: " + yamlString("a: b") + "\n---\n");
  dir.write("v.toml", "name = " + yamlScalar(value) + "\n");
  dir.write("want.txt", expected);
  dir.write("check.py", R"(import sys, tomllib, yaml
d = sys.argv[1]
want = open(d + "/want.txt", encoding="utf-8", newline="").read()
y = list(yaml.safe_load_all(open(d + "/v.yaml", encoding="utf-8", newline="").read()))[0]
assert y["name"] == want, repr(y["name"])
assert y["bare"] == "x-1.2/y" and y["quoted"] == "a: b", y
t = tomllib.loads(open(d + "/v.toml", encoding="utf-8", newline="").read())
assert t["name"] == want, repr(t["name"])
)");
  const std::string cmd = "python3 " + dir / "check.py" + " " + dir.path();
  EXPECT_EQ(std::system(cmd.c_str()), 0);
}

}  // namespace
}  // namespace ostrivel::writer
