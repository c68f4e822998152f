#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace ostrivel {

// An operation's failure: a lower-case text without a final period. Callers add
// context by prefixing ("abs root: " + cause), never by rewording.
struct Error {
  std::string message;

  Error() = default;
  explicit Error(std::string text) : message(std::move(text)) {}

  // "prefix: message", the form every layer uses to add its context.
  [[nodiscard]] Error wrap(std::string_view prefix) const {
    std::string out(prefix);
    out += ": ";
    out += message;
    return Error(std::move(out));
  }
};

template <class T>
using Result = std::expected<T, Error>;

// An operation with no value: success is an engaged `Status{}`.
using Status = std::expected<void, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected<Error>(Error(std::move(text)));
}
[[nodiscard]] inline std::unexpected<Error> fail(Error e) {
  return std::unexpected<Error>(std::move(e));
}

}  // namespace ostrivel

// Propagates the error of an expression returning Result<T> or Status; the
// value, if any, is discarded. Use TRY_ASSIGN to keep it.
#define OSTRIVEL_CAT_(a, b) a##b
#define OSTRIVEL_CAT(a, b) OSTRIVEL_CAT_(a, b)

#define TRY(expr)                                                        \
  do {                                                                   \
    auto&& ostrivel_try_r_ = (expr);                                     \
    if (!ostrivel_try_r_) return std::unexpected(ostrivel_try_r_.error()); \
  } while (0)

#define TRY_ASSIGN_IMPL_(tmp, lhs, expr)             \
  auto tmp = (expr);                                 \
  if (!tmp) return std::unexpected(tmp.error());     \
  lhs = std::move(*tmp)

// TRY_ASSIGN(auto x, f()); or TRY_ASSIGN(x, f());
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL_(OSTRIVEL_CAT(ostrivel_try_, __LINE__), lhs, expr)
