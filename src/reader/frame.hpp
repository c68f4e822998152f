#pragma once

// The frame every reader follows, in this order:
//
//   1. `absRoot`: make the root absolute (joined to the current directory and
//      cleaned). Its failure is the only error a reader returns, and no bundle
//      comes with it.
//   2. `startBundle`: a new bundle for the reader's tool key and that root.
//   3. The reader's own steps, in its fixed order. Each appends the items it
//      reads; content never fails a step. Readers that report problems run
//      each step through `runStep`, which turns the step's error into one
//      warning line; the others use `runQuietStep`. Either way a failing step
//      keeps what it appended before it failed.
//   4. `finishBundle`: distil the identity from what was read, always last.
//
// So a root that does not exist yields an empty bundle, not an error. The
// one other error is a lack of memory (`readWhole`).

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "reader/identity.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::reader {

// Where the bytes of carried session files end up.
enum class SessionContent {
  kInMemory,         // in each artifact's `Content`, for a bundle file
  kOnDisk,           // left in the source files, named by `ContentPath`, for a
                     // writer that copies them straight into the target
  kOnDiskUncounted,  // as kOnDisk, but the files are opened, not read: `Lines`
                     // is -1 in every artifact and in the statistics, for a
                     // writer that counts the lines as it copies them
  kCarriedOnDisk,    // as kOnDiskUncounted, and the bytes of a skill's
                     // supporting files stay on disk too (`SkillFile`'s
                     // `ContentPath`), for a writer that copies every such file
                     // with `writer::writeCarriedFile` and a bundle that nothing
                     // else reads the bytes of (no scrub); so do the bodies of
                     // memories, commands, skills and agents where they can
                     // (`BodyPath`), for writers that take them through
                     // `writer::bodyText`
};

// `root` made absolute and cleaned ("" is the current directory). Error:
// "abs root: <cause>".
[[nodiscard]] Result<std::string> absRoot(std::string_view root);

// A new bundle for `tool` read from `absoluteRoot` (schema id, the current
// time in UTC, a read-only source record).
[[nodiscard]] schema::Bundle startBundle(std::string tool, std::string absoluteRoot);

// Runs `step`; when it fails, appends the warning `prefix` + the error's text
// (e.g. "settings.json: open /r/settings.json: no such file or directory").
void runStep(schema::Bundle& bundle, std::string_view prefix, const std::function<Status()>& step);

// Runs `step` and drops its error.
void runQuietStep(const std::function<Status()>& step);

// The last step of every reader: identity distillation, around the item
// sections of main files of ours that `items` names.
void finishBundle(schema::Bundle& bundle, std::span<const ItemSections> items = {});

// Runs a whole reader, `read`, around the frame. A file that cannot be read
// for want of memory ends the read with that read's error ("read <path>:
// cannot allocate memory"), and so does any other allocation of the reader
// that fails ("out of memory"): the caller fails rather than go on without an
// item the reader could not hold.
[[nodiscard]] Result<schema::Bundle> readWhole(const std::function<Result<schema::Bundle>()>& read);

}  // namespace ostrivel::reader
