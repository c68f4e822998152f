#pragma once

// Finds any of a set of literal words in a text, in any ASCII letter case, in
// one pass: every byte and every two bytes of the text are looked up in bit
// tables of the words' first bytes, and only a word that starts there is
// compared. A quick gate before patterns are run over long texts, where most
// texts hold none of the words.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrivel::base {

class LiteralIndex {
 public:
  // Adds `word` (matched in any ASCII letter case; empty words are ignored)
  // and returns its number, counted from 0 in the order of the calls.
  std::size_t add(std::string_view word);

  [[nodiscard]] std::size_t size() const { return words_.size(); }

  // Calls `hit(number)` for each word that starts at a byte of `text`, in
  // text order (a word once for each place it stands); stops at the first
  // call that returns true and says whether one did.
  template <typename Hit>
  bool scan(std::string_view text, Hit&& hit) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n == 0) return false;
    // A word of one byte sets the bits of every pair it starts, so one test
    // per byte covers both kinds.
    // The pair bits are set for every letter case of a pair, so the loop
    // reads raw bytes.
    // Two places per step, one branch for both: most steps find neither.
    const auto bit = [this](unsigned pair) {
      return static_cast<unsigned>(pairs_[pair >> 6] >> (pair & 63)) & 1U;
    };
    unsigned a = p[0];
    std::size_t i = 0;
    for (; i + 2 < n; i += 2) {
      const unsigned b = p[i + 1];
      const unsigned c = p[i + 2];
      if ((bit(a << 8 | b) | bit(b << 8 | c)) != 0) {
        if (bit(a << 8 | b) != 0 && slowAt(kLower[a] << 8 | kLower[b], p, i, n, hit)) return true;
        if (bit(b << 8 | c) != 0 && slowAt(kLower[b] << 8 | kLower[c], p, i + 1, n, hit)) {
          return true;
        }
      }
      a = c;
    }
    if (i + 1 < n) {
      const unsigned b = p[i + 1];
      if (bit(a << 8 | b) != 0 && slowAt(kLower[a] << 8 | kLower[b], p, i, n, hit)) return true;
      a = b;
    }
    a = kLower[a];
    return single_[a] != 0 && hitsAt(single_[a] - 1u, p, n - 1, n, hit);
  }

  // Whether any word stands in `text`.
  [[nodiscard]] bool any(std::string_view text) const {
    return scan(text, [](std::size_t) { return true; });
  }

 private:
  static const std::array<unsigned char, 256> kLower;

  template <typename Hit>
  bool hitsAt(std::size_t bucket, const unsigned char* p, std::size_t i, std::size_t n,
              Hit& hit) const {
    for (const std::size_t k : buckets_[bucket]) {
      const std::string& w = words_[k];
      if (n - i < w.size()) continue;
      std::size_t j = 0;
      while (j < w.size() && kLower[p[i + j]] == static_cast<unsigned char>(w[j])) ++j;
      if (j == w.size() && hit(k)) return true;
    }
    return false;
  }
  template <typename Hit>
  bool slowAt(unsigned pair, const unsigned char* p, std::size_t i, std::size_t n,
              Hit& hit) const {
    const unsigned a = pair >> 8;
    if (single_[a] != 0 && hitsAt(single_[a] - 1u, p, i, n, hit)) return true;
    const std::uint16_t bucket = pairBucket_[pair];
    if (bucket == 0) return false;
    // A text that repeats a pair ("dddd" where words start "dd-") is told
    // apart by the byte after it, without a comparison.
    const Third& t = third_[bucket - 1u];
    if (!t.shortWord) {
      if (i + 2 >= n) return false;
      const unsigned c = kLower[p[i + 2]];
      if ((t.bits[c >> 6] >> (c & 63) & 1) == 0) return false;
    }
    return hitsAt(bucket - 1u, p, i, n, hit);
  }
  // Sets the bits of the pair of lower-case bytes in every letter case.
  void setPair(unsigned first, unsigned second);

  std::vector<std::string> words_;  // lower case
  // Words of one byte, by that byte: 1 + the place of their bucket.
  std::array<std::uint16_t, 256> single_{};
  // Words of two bytes or more, by their first two in any letter case: a
  // bit each ...
  std::array<std::uint64_t, 1024> pairs_{};
  // ... and by the pair in lower case, 1 + the place of their bucket.
  std::vector<std::uint16_t> pairBucket_ = std::vector<std::uint16_t>(1 << 16, 0);
  // For each bucket: the third bytes of its words, and whether one has two
  // bytes only.
  struct Third {
    std::array<std::uint64_t, 4> bits{};
    bool shortWord = false;
  };
  std::vector<Third> third_;
  std::vector<std::vector<std::size_t>> buckets_;
};

}  // namespace ostrivel::base
