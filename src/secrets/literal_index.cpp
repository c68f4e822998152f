#include "secrets/literal_index.hpp"

namespace ostrivel::secrets {

const std::array<unsigned char, 256> LiteralIndex::kLower = [] {
  std::array<unsigned char, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    t[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return t;
}();

// The low three bits of the lower-case byte: the letters of a word, the
// digits and "-", "_", "." each fall in a class of few others.
const std::array<std::uint8_t, 256> LiteralIndex::kClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (std::size_t c = 0; c < t.size(); ++c) {
    t[c] = static_cast<std::uint8_t>(1U << (kLower[c] & 7));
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
    buckets_[single_[first] - 1u].push_back(number);
    for (unsigned second = 0; second < 256; ++second) markPair(first, second, 0xff);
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
  buckets_[bucket].push_back(number);
  if (third_.size() < buckets_.size()) third_.resize(buckets_.size());
  Third& t = third_[bucket];
  if (lower.size() == 2) {
    t.shortWord = true;
    markPair(first, second, 0xff);
  } else {
    const auto c = static_cast<unsigned char>(lower[2]);
    t.bits[c >> 6] |= std::uint64_t{1} << (c & 63);
    markPair(first, second, kClass[c]);
  }
  return number;
}

void LiteralIndex::markPair(unsigned first, unsigned second, std::uint8_t classes) {
  const auto upper = [](unsigned c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; };
  for (const unsigned a : {first, upper(first)}) {
    for (const unsigned b : {second, upper(second)}) {
      const unsigned char two[2] = {static_cast<unsigned char>(a), static_cast<unsigned char>(b)};
      starts_[pairIndex(two)] |= classes;
    }
  }
}

}  // namespace ostrivel::secrets
