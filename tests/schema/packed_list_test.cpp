// A list of memories or commands kept packed reads back every field of every
// item as it went in, wherever the bytes went (memory, the temporary file, or
// memory again when no file can be had), and turns back into a plain list
// whenever something may change it.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "schema/bundle.hpp"
#include "support/scoped_env.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::schema {
namespace {

using namespace std::string_literals;

// Memories that differ in every field, with the values that are easy to get
// wrong: empty and long texts (past the 64 KiB read window, and one past
// the size a packed list holds whole), NUL bytes and
// bytes that are not UTF-8, no tags and several, a negative zero and a
// fraction as confidence, a body left on disk at the far end of a file with
// a time before 1970.
std::vector<Memory> packedMemories(int count) {
  std::vector<Memory> out;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    Memory m{.ID = "mem-" + n,
             .Name = i % 3 == 0 ? "" : "Name \u00e9 " + n,
             .Description = i % 4 == 0 ? "" : "desc\0with nul "s + n,
             .Type = i % 2 == 0 ? "user" : "feedback",
             .Body = i % 5 == 0 ? std::string(70'000 + i, 'b') : "body \xff\xfe " + n,
             .Tags = {},
             .Confidence = i % 2 == 0 ? -0.0 : 0.1 * i,
             .Source = i % 3 == 1 ? "" : "src/" + n};
    for (int t = 0; t < i % 4; ++t) m.Tags.push_back("tag" + std::to_string(t));
    if (i == 7) m.Description = std::string(kWholeItemBytes, 'd') + "\0end"s;
    if (i % 6 == 5) {
      m.Body.clear();
      m.BodyPath = "/home/u/.claude/memory/" + n + ".md";
      m.BodyOffset = std::numeric_limits<std::int64_t>::max() - i;
      m.BodyBytes = 1'000'000'000'000 + i;
      m.BodyFileBytes = std::numeric_limits<std::int64_t>::max();
      m.BodyFileMTime = std::int64_t{-1'000'000'007} * (i + 1);
      m.BodyPhrase = "phrase " + n;
    }
    out.push_back(std::move(m));
  }
  return out;
}

std::vector<Command> commands(int count) {
  std::vector<Command> out;
  for (int i = 0; i < count; ++i) {
    const std::string n = std::to_string(i);
    Command c{.ID = "cmd-" + n, .Name = "c" + n, .Body = std::string(i * 997, 'x'), .Tools = {}};
    if (i == 4) c.Body.assign(kWholeItemBytes + 1, 'y');
    for (int t = 0; t < i % 3; ++t) c.Tools.push_back("Bash(git " + std::to_string(t) + ":*)");
    if (i % 2 == 1) {
      c.Body.clear();
      c.BodyPath = "/c/" + n;
      c.BodyOffset = i;
      c.BodyBytes = 7;
      c.BodyFileBytes = 7 + i;
      c.BodyFileMTime = -i;
      c.BodyPhrase = "run " + n;
    }
    out.push_back(std::move(c));
  }
  return out;
}

// Every field of `got` is `want`'s, the confidence to the bit.
void expectSame(const Memory& got, const Memory& want) {
  EXPECT_EQ(got, want) << want.ID;
  EXPECT_EQ(std::bit_cast<std::uint64_t>(got.Confidence),
            std::bit_cast<std::uint64_t>(want.Confidence))
      << want.ID;
}
void expectSame(const Command& got, const Command& want) {
  EXPECT_EQ(got, want) << want.ID;
}

template <class T>
void checkReadsBack(const std::vector<T>& items, std::size_t heldBytes) {
  List<T> list;
  // Half the items go in before the list is packed, half after.
  for (std::size_t i = 0; i < items.size() / 2; ++i) list.push_back(items[i]);
  list.keepPacked(heldBytes);
  ASSERT_TRUE(list.isPacked());
  for (std::size_t i = items.size() / 2; i < items.size(); ++i) {
    if (i % 2 == 0) {
      list.push_back(items[i]);
    } else {
      T moved = items[i];
      list.push_back(std::move(moved));
    }
  }
  const List<T>& view = list;
  ASSERT_EQ(view.size(), items.size());
  std::size_t i = 0;
  for (const T& item : view) expectSame(item, items[i++]);
  EXPECT_EQ(i, items.size());
  // Out of order, and through the same iterator twice.
  for (std::size_t k = items.size(); k-- > 0;) expectSame(view[k], items[k]);
  auto it = view.begin();
  ++it;
  const T& second = *it;
  expectSame(*it, second);
  expectSame(second, items[1]);
  EXPECT_EQ(it->ID, items[1].ID);

  // Copies and moves keep the items and stay packed.
  const List<T> copy = view;
  EXPECT_TRUE(copy.isPacked());
  EXPECT_TRUE(copy == view);
  List<T> plain;
  for (const T& item : items) plain.push_back(item);
  EXPECT_TRUE(copy == plain);
  EXPECT_TRUE(plain == copy);
  List<T> moved = List<T>(copy);
  EXPECT_TRUE(moved.isPacked());
  EXPECT_TRUE(moved == plain);
  plain.items().back().ID += "x";
  EXPECT_FALSE(copy == plain);

  // What may change the items unpacks them first, keeping every one.
  std::vector<T>& unpacked = list.items();
  EXPECT_FALSE(list.isPacked());
  ASSERT_EQ(unpacked.size(), items.size());
  for (std::size_t k = 0; k < items.size(); ++k) expectSame(unpacked[k], items[k]);
  unpacked[0].Name = "changed";
  EXPECT_EQ(std::as_const(list)[0].Name, "changed");
  // The copy made before is its own.
  expectSame(copy[0], items[0]);
}

TEST(PackedList, ReadsBackEveryFieldWhereverTheBytesAre) {
  const std::vector<Memory> mems = packedMemories(40);
  const std::vector<Command> cmds = commands(25);
  const std::pair<const char*, std::size_t> budgets[] = {
      {"all in memory", SIZE_MAX}, {"all in the file", 0}, {"some of each", 2'000}};
  for (const auto& [name, bytes] : budgets) {
    SCOPED_TRACE(name);
    checkReadsBack(mems, bytes);
    checkReadsBack(cmds, bytes);
  }
  // No temporary directory to be had: everything stays in memory.
  testing::TempDir tmp;
  testing::ScopedEnv env("TMPDIR", tmp / "missing");
  SCOPED_TRACE("no file");
  checkReadsBack(mems, 0);
  checkReadsBack(cmds, 0);
}

TEST(PackedList, KeepsTheFilledMarkAndTheOtherAccessors) {
  List<Memory> never;
  never.keepPacked(0);
  EXPECT_TRUE(never.isNull());
  EXPECT_TRUE(never.empty());
  EXPECT_TRUE(std::as_const(never).begin() == std::as_const(never).end());
  never.markFilled();
  EXPECT_FALSE(never.isNull());

  List<Memory> list;
  list.keepPacked(0);
  Memory first;
  first.ID = "a";
  list.push_back(first);
  EXPECT_FALSE(list.isNull());
  // emplace_back and back() hand out items to change: the list is plain then.
  list.emplace_back().ID = "b";
  EXPECT_FALSE(list.isPacked());
  EXPECT_EQ(list.back().ID, "b");
  EXPECT_EQ(list.size(), 2u);
  list.setNull();
  EXPECT_TRUE(list.isNull());
  // Packed and filled again, it gives the new items, not one read before.
  list.keepPacked(0);
  list.push_back(first);
  EXPECT_EQ(std::as_const(list)[0].ID, "a");
  list.setNull();
  list.keepPacked(0);
  Memory again;
  again.ID = "new";
  list.push_back(again);
  EXPECT_EQ(std::as_const(list)[0].ID, "new");

  // A packed list compared with an empty one, and two of different lengths.
  List<Command> a;
  a.keepPacked(0);
  Command x;
  x.ID = "x";
  a.push_back(x);
  List<Command> b;
  EXPECT_FALSE(a == b);
  b.push_back(x);
  EXPECT_TRUE(a == b);
  x.ID = "y";
  b.push_back(x);
  EXPECT_FALSE(a == b);
}

// An item too large to pack is handed out as it is held, not made whole
// again on each read: reading another item between two reads of it leaves
// its text where it was.
TEST(PackedList, AHugeItemIsHandedOutWhereItIsHeld) {
  List<Memory> list;
  list.keepPacked(0);
  Memory small;
  small.ID = "small";
  list.push_back(small);
  Memory huge;
  huge.ID = "huge";
  huge.Description.assign(kWholeItemBytes + 1, 'd');
  const char* text = huge.Description.data();
  list.push_back(std::move(huge));
  list.push_back(small);
  const List<Memory>& view = list;
  ASSERT_EQ(view.size(), 3u);
  EXPECT_EQ(view[1].Description.data(), text);
  EXPECT_EQ(view[0].ID, "small");
  EXPECT_EQ(view[1].Description.data(), text);
  EXPECT_EQ(view[2].ID, "small");
  // Unpacked, the list moves it into place.
  EXPECT_EQ(list.items()[1].Description.data(), text);
  EXPECT_EQ(list.items()[2].ID, "small");
}

// Skills are never packed: walking their list hands out the items in the
// list itself, so a pointer taken in the walk stays good after it (a lookup
// that returns one is sound), where a packed list's item lives only while its
// iterator stays on it.
TEST(PackedList, ItemsThatCannotBePackedAreHandedOutInPlace) {
  List<Skill> skills;
  for (const char* name : {"alpha", "beta", "gamma"}) {
    Skill s;
    s.Name = name;
    skills.push_back(s);
  }
  const List<Skill>& view = skills;
  const Skill* found = nullptr;
  for (const Skill& s : view) {
    if (s.Name == "beta") found = &s;
  }
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found, &view.items()[1]);
  EXPECT_EQ(found->Name, "beta");
  auto it = view.begin();
  const Skill* first = &*it;
  ++it;
  EXPECT_EQ(first, &view.items()[0]);
  EXPECT_EQ(first->Name, "alpha");
}

}  // namespace
}  // namespace ostrivel::schema
