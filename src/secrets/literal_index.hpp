#pragma once

// Finds any of a set of literal words in a text, in any ASCII letter case, in
// one pass: every two bytes of the text, with the byte after them, are looked
// up in a table of the words' first three bytes, and only a word that starts
// there is compared. A quick gate before patterns are run over long texts,
// where most texts hold none of the words.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace ostrivel::secrets {

class LiteralIndex {
 public:
  // Adds `word` (matched in any ASCII letter case; empty words are ignored)
  // and returns its number, counted from 0 in the order of the calls.
  std::size_t add(std::string_view word);

  [[nodiscard]] std::size_t size() const { return words_.size(); }

  // The length of the word of that number.
  [[nodiscard]] std::size_t wordSize(std::size_t number) const { return words_[number].size(); }

  // Calls `hit(number)`, or `hit(number, place)` where `hit` takes the
  // place too, for each word that starts at a byte of `text`, in text order
  // (a word once for each place it stands); stops at the first call that
  // returns true and says whether one did.
  template <typename Hit>
  bool scan(std::string_view text, Hit&& hit) const {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n == 0) return false;
    // A word of one byte marks every pair it starts, so one look per place
    // covers both kinds; the marks are set for every letter case of a pair,
    // so the loop reads raw bytes. A pair's mark holds a bit for each class
    // (`kClass`) of the third bytes of its words, all of them for a word of
    // one or two bytes: most places where a pair of the words stands are
    // turned away by the byte after it, without a call.
    const std::uint32_t* const starts = starts_.data();
    // The class of a byte is its low five bits, the same in either letter
    // case (`kClass`): a shift, where a look-up would be one more load.
    const auto at = [p, starts](std::size_t i) -> unsigned {
      return starts[pairIndex(p + i)] >> (p[i + 2] & 31u) & 1u;
    };
    const auto slow = [&](std::size_t i) {
      return slowAt(kLower[p[i]] << 8 | kLower[p[i + 1]], p, i, n, hit);
    };
    std::size_t i = 0;
    // Eight places per step, one branch for all: most steps find none. A
    // step reads up to the byte at i + 9; the places it found are a bit
    // each, so that none is looked up twice.
    const auto mark = [&](std::size_t j, unsigned bit) -> unsigned {
      return static_cast<unsigned>(at(j) != 0) << bit;
    };
    for (; i + 9 < n; i += 8) {
      unsigned found = mark(i, 0) | mark(i + 1, 1) | mark(i + 2, 2) | mark(i + 3, 3) |
                       mark(i + 4, 4) | mark(i + 5, 5) | mark(i + 6, 6) | mark(i + 7, 7);
      for (; found != 0; found &= found - 1) {
        if (slow(i + static_cast<std::size_t>(std::countr_zero(found)))) return true;
      }
    }
    for (; i + 2 < n; ++i) {
      if (at(i) != 0 && slow(i)) return true;
    }
    // The last pair has no byte after it.
    if (i + 1 < n && starts[pairIndex(p + i)] != 0 && slow(i)) return true;
    const unsigned a = kLower[p[n - 1]];
    return single_[a] != 0 && hitsAt(single_[a] - 1u, p, n - 1, n, hit);
  }

  // Whether any word stands in `text`.
  [[nodiscard]] bool any(std::string_view text) const {
    return scan(text, [](std::size_t) { return true; });
  }

 private:
  static const std::array<unsigned char, 256> kLower;
  // A bit for each byte, the same for both letter cases: the class of a
  // word's third byte.
  static const std::array<std::uint32_t, 256> kClass;

  // The two bytes at `two` as one number, in the machine's own byte order:
  // one load.
  static unsigned pairIndex(const unsigned char* two) {
    std::uint16_t v = 0;
    std::memcpy(&v, two, sizeof v);
    return v;
  }

  template <typename Hit>
  static bool call(Hit& hit, std::size_t word, std::size_t place) {
    if constexpr (std::is_invocable_v<Hit&, std::size_t, std::size_t>) {
      return hit(word, place);
    } else {
      return hit(word);
    }
  }
  template <typename Hit>
  bool hitsAt(std::size_t bucket, const unsigned char* p, std::size_t i, std::size_t n,
              Hit& hit) const {
    // Most words of a bucket part from the text at their third byte,
    // which each entry holds: only a word that could start here is read.
    // Where four bytes stand, a word's first four (fewer when it is
    // shorter) are told in one comparison.
    if (n - i >= 4) {
      std::uint32_t four = 0;
      std::memcpy(&four, p + i, sizeof four);
      for (const Entry& e : buckets_[bucket]) {
        if (((four | e.caseBits) & e.headMask) != e.head) continue;
        const std::size_t k = e.number;
        const std::string& w = words_[k];
        if (n - i < w.size()) continue;
        std::size_t j = 4;
        while (j < w.size() && kLower[p[i + j]] == static_cast<unsigned char>(w[j])) ++j;
        if (j >= w.size() && call(hit, k, i)) return true;
      }
      return false;
    }
    const int third = i + 2 < n ? kLower[p[i + 2]] : -2;
    for (const Entry& e : buckets_[bucket]) {
      if (e.third != third && e.third >= 0) continue;
      const std::size_t k = e.number;
      const std::string& w = words_[k];
      if (n - i < w.size()) continue;
      std::size_t j = 0;
      while (j < w.size() && kLower[p[i + j]] == static_cast<unsigned char>(w[j])) ++j;
      if (j == w.size() && call(hit, k, i)) return true;
    }
    return false;
  }
  template <typename Hit>
  bool slowAt(unsigned pair, const unsigned char* p, std::size_t i, std::size_t n, Hit& hit) const {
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
  // Adds `classes` to the mark of the pair of lower-case bytes in every
  // letter case.
  void markPair(unsigned first, unsigned second, std::uint32_t classes);

  std::vector<std::string> words_;  // lower case
  // Words of one byte, by that byte: 1 + the place of their bucket.
  std::array<std::uint16_t, 256> single_{};
  // The classes of the third bytes of the words that start with a pair of
  // bytes, in any letter case, by `pairIndex` ...
  std::vector<std::uint32_t> starts_ = std::vector<std::uint32_t>(1 << 16, 0);
  // ... and by the pair in lower case, 1 + the place of their bucket.
  std::vector<std::uint16_t> pairBucket_ = std::vector<std::uint16_t>(1 << 16, 0);
  // For each bucket: the third bytes of its words, and whether one has two
  // bytes only.
  struct Third {
    std::array<std::uint64_t, 4> bits{};
    bool shortWord = false;
  };
  std::vector<Third> third_;
  // A word of a bucket: its number and its third byte in lower case (-1
  // for a word of fewer bytes).
  struct Entry {
    std::size_t number = 0;
    int third = -1;
    // The word's first four bytes (fewer for a shorter word: `headMask`
    // keeps only its own) in lower case, as four bytes of a text read them
    // in the machine's byte order, with `caseBits` (the case bit of each
    // letter among them) set in the text's bytes.
    std::uint32_t head = 0;
    std::uint32_t headMask = 0;
    std::uint32_t caseBits = 0;
  };
  static Entry entryOf(std::size_t number, std::string_view lower);
  std::vector<std::vector<Entry>> buckets_;
};

}  // namespace ostrivel::secrets
