// The bound on how deep the indented encoder writes, and the depth measure
// the commands check bundles with before they write.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/json.hpp"

namespace ostrivel::base {
namespace {

// Arrays nested `depth` deep around a number, or the number alone.
nlohmann::json nested(std::size_t depth) {
  auto parsed = parseJson(std::string(depth, '[') + "1" + std::string(depth, ']'));
  EXPECT_TRUE(parsed);
  return parsed ? std::move(*parsed) : nlohmann::json();
}

TEST(JsonDepth, CountsTheDeepestNestingWithoutRecursion) {
  EXPECT_EQ(jsonDepth(nlohmann::json(1)), 0u);
  EXPECT_EQ(jsonDepth(nlohmann::json::object()), 1u);
  EXPECT_EQ(jsonDepth(*parseJson(R"({"a": [1, {"b": []}], "c": {}})")), 4u);
  EXPECT_EQ(jsonDepth(*parseJson(R"([[], [[[]]], []])")), 4u);
  EXPECT_EQ(jsonDepth(nested(kMaxJsonDepth)), kMaxJsonDepth);
}

TEST(JsonDepth, IndentedOutputIsBoundedAndCompactOutputIsNot) {
  const auto atLimit = encodeJson(nested(kMaxIndentedJsonDepth), true);
  ASSERT_TRUE(atLimit) << atLimit.error().message;
  // Quadratic in the depth: 64 levels around one number take 8 KB.
  EXPECT_EQ(atLimit->size(), 2 * kMaxIndentedJsonDepth * (kMaxIndentedJsonDepth + 2) + 1);

  for (const std::size_t depth : {kMaxIndentedJsonDepth + 1, std::size_t{9990}}) {
    const auto deep = encodeJson(nested(depth), true);
    ASSERT_FALSE(deep) << depth;
    EXPECT_EQ(deep.error().message, "value nested deeper than 64 levels");
  }
  // Inside an object the bound counts from the value handed over, not from
  // the writer's own levels.
  std::string out;
  JsonWriter w(out);
  w.beginObject();
  w.key("a");
  ASSERT_TRUE(encodeJsonValue(w, nested(kMaxIndentedJsonDepth)));
  w.endObject();

  const auto compact = encodeJson(nested(9990), false);
  ASSERT_TRUE(compact);
  EXPECT_EQ(compact->size(), 2 * 9990 + 1u);
}

}  // namespace
}  // namespace ostrivel::base
