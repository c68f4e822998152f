#pragma once

// A list of records kept as packed bytes: the first ones in memory up to a
// budget, the rest in an unnamed temporary file (O_TMPFILE, mode 0600, in
// TMPDIR or /tmp) that goes with the list, read back through a small window.
// Long lists of small records (the checks of a manifest, a home's memories)
// then cost a few bytes of memory each instead of their whole size. When no
// file can be made or written (no temporary directory, a full disk), the
// records stay in memory instead.
//
// Records are appended, never changed. Reading moves the window, so one list
// is not read from two threads at once. Reading back the list's own file
// cannot fail short of a failing disk; a record cannot be given up
// silently, so that ends the program with a message.
//
// The pack helpers write a number 7 bits to a byte, the high bit set on all
// but the last, and a text as its length then its bytes.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.hpp"

namespace ostrivel::base {

class PackedRecords {
 public:
  // `label` names the records in the message of a failed read back.
  PackedRecords(std::size_t heldBytes, std::string_view label);
  // A copy reads the records back and keeps its own; a move takes the file.
  PackedRecords(const PackedRecords& o);
  PackedRecords(PackedRecords&& o) noexcept;
  PackedRecords& operator=(const PackedRecords& o);
  PackedRecords& operator=(PackedRecords&& o) noexcept;
  ~PackedRecords() = default;

  [[nodiscard]] std::size_t size() const { return starts_.size(); }
  [[nodiscard]] bool empty() const { return starts_.empty(); }

  // Starts a record of `n` bytes and gives the buffer to append them to;
  // `endRecord` ends it. Nothing else touches the list in between.
  std::string& beginRecord(std::size_t n);
  void endRecord();
  void append(std::string_view packed);

  // The bytes of record `i`; valid until the list is next read or changed.
  [[nodiscard]] std::string_view at(std::size_t i) const;

  // Room for `records` records of `bytes` bytes in all.
  void reserve(std::size_t records, std::size_t bytes);

  // Bytes kept past the budget: in the file, or waiting to go there.
  [[nodiscard]] std::size_t spilledBytes() const { return fileBytes_ + pending_.size(); }

 private:
  std::size_t budget_;
  std::size_t chunk_;  // how much of pending_ is written at once
  std::string label_;
  std::string held_;                 // the first records' bytes
  std::vector<std::size_t> starts_;  // where each record begins: held_, then the file
  std::string* open_ = nullptr;      // the buffer of the record being appended
  // The file part, begun at held_.size(): fileBytes_ bytes written, then
  // pending_ not yet written. fileFailed_ once no file could be made or
  // written; everything after stays in memory.
  UniqueFd file_;
  std::size_t fileBytes_ = 0;
  std::string pending_;
  bool fileFailed_ = false;
  // The read window: window_ holds the file's bytes from windowAt_.
  mutable std::string window_;
  mutable std::size_t windowAt_ = 0;
};

[[nodiscard]] std::size_t packedNumberBytes(std::size_t n);
void packNumber(std::string& out, std::size_t n);
void packText(std::string& out, std::string_view text);
// Read at `pos` of `packed`, moving it past what was read. The bytes must
// be what the pack helpers wrote.
std::size_t unpackNumber(std::string_view packed, std::size_t& pos);
std::string_view unpackText(std::string_view packed, std::size_t& pos);

// A budget from the environment variable `name` (a test-only setting),
// else `otherwise`.
[[nodiscard]] std::size_t heldBytesSetting(const char* name, std::size_t otherwise);

}  // namespace ostrivel::base
