#include "secrets/literal_index.hpp"

namespace ostrivel::secrets {

const std::array<unsigned char, 256> LiteralIndex::kLower = [] {
  std::array<unsigned char, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return t;
}();

// The low five bits of the lower-case byte: each letter a class of its
// own, shared with a digit or a sign at most, so that the byte after a pair
// turns away nearly every place where no word starts.
const std::array<std::uint32_t, 256> LiteralIndex::kClass = [] {
  std::array<std::uint32_t, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    t[c] = std::uint32_t{1} << (kLower[c] & 31);
  }
  return t;
}();

std::size_t LiteralIndex::add(std::string_view word) {
  const std::size_t number = words_.size();
  std::string lower(word);
  for (char& c : lower) c = static_cast<char>(kLower[static_cast<unsigned char>(c)]);
  words_.push_back(lower);
  if (lower.empty()) return number;
  const auto first = static_cast<unsigned char>(lower[0]);
  if (lower.size() == 1) {
    if (single_[first] == 0) {
      buckets_.emplace_back();
      single_[first] = static_cast<std::uint16_t>(buckets_.size());
    }
    buckets_[single_[first] - 1u].push_back(entryOf(number, lower));
    for (unsigned second = 0; second < 256; ++second) markPair(first, second, ~std::uint32_t{0});
    return number;
  }
  const auto second = static_cast<unsigned char>(lower[1]);
  const unsigned pair = static_cast<unsigned>(first) << 8 | second;
  if (pairBucket_[pair] == 0) {
    buckets_.emplace_back();
    third_.resize(buckets_.size());
    pairBucket_[pair] = static_cast<std::uint16_t>(buckets_.size());
  }
  const std::size_t bucket = pairBucket_[pair] - 1u;
  buckets_[bucket].push_back(entryOf(number, lower));
  if (third_.size() < buckets_.size()) third_.resize(buckets_.size());
  Third& t = third_[bucket];
  if (lower.size() == 2) {
    t.shortWord = true;
    markPair(first, second, ~std::uint32_t{0});
  } else {
    const auto c = static_cast<unsigned char>(lower[2]);
    t.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    markPair(first, second, kClass[c]);
  }
  return number;
}

LiteralIndex::Entry LiteralIndex::entryOf(std::size_t number, std::string_view lower) {
  Entry e;
  e.number = number;
  e.third = lower.size() > 2 ? static_cast<unsigned char>(lower[2]) : -1;
  unsigned char head[4] = {};
  unsigned char mask[4] = {};
  unsigned char cases[4] = {};
  for (std::size_t j = 0; j < 4 && j < lower.size(); ++j) {
    const auto c = static_cast<unsigned char>(lower[j]);
    // A lower-case letter differs from its capital in this bit alone, and
    // no other byte with it set reads as the letter.
    cases[j] = c >= 'a' && c <= 'z' ? 0x20 : 0;
    head[j] = c;
    mask[j] = 0xff;
  }
  std::memcpy(&e.head, head, sizeof e.head);
  std::memcpy(&e.headMask, mask, sizeof e.headMask);
  std::memcpy(&e.caseBits, cases, sizeof e.caseBits);
  return e;
}

void LiteralIndex::markPair(unsigned first, unsigned second, std::uint32_t classes) {
  const auto upper = [](unsigned c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  for (const unsigned a : {first, upper(first)}) {
    for (const unsigned b : {second, upper(second)}) {
      const unsigned char two[2] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
      starts_[pairIndex(two)] |= classes;
    }
  }
}

}  // namespace ostrivel::secrets
