#pragma once

// What one write did to the files of a root, in the order it did it, so that
// a write that fails part-way can be undone: the directories and files it
// made, and the files it replaced. A file left as it was (kept by the policy,
// or already holding the content) is not in it.

#include <string>
#include <utility>
#include <vector>

namespace ostrivel::base {

struct WriteJournal {
  enum class Change { kCreatedDir, kCreatedFile, kReplacedFile };
  struct Entry {
    Change change;
    std::string path;  // as the writer formed it: its root joined with the relative path
  };
  std::vector<Entry> entries;

  void record(Change change, std::string path) {
    entries.push_back(Entry{change, std::move(path)});
  }
};

}  // namespace ostrivel::base
