#pragma once

// Texts written without being held whole: a producer appends a file's text
// to a `base::TextSink` piece by piece (a large body in pieces of its own),
// so a writer that gathers many items into one document streams it through
// `writeStreamWithPolicy` and holds each body once, where it already is.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/text_sink.hpp"
#include "layout/main_frame.hpp"

namespace ostrivel::writer {

// A text past this many bytes is put into its file in pieces, where a
// writer would otherwise copy it into a text of its own first.
inline constexpr std::size_t kLongTextBytes = std::size_t{64} << 10;

// What a streamed file's text is made by.
using Produce = std::function<Status(base::TextSink&)>;

// Appends `text` to the sink in pieces, handing the buffer on as it fills,
// so the buffer never grows by a whole large body.
[[nodiscard]] Status putText(base::TextSink& sink, std::string_view text);

// `yamlScalar(text)` appended to the sink in pieces, the text never copied
// whole.
[[nodiscard]] Status putYamlScalar(base::TextSink& sink, std::string_view text);

// `yamlScalar(text)` without its two quotes, appended to the sink in pieces.
[[nodiscard]] Status putYamlScalarInside(base::TextSink& sink, std::string_view text);

// `singleLine(text)` appended to the sink in pieces, the text never copied
// whole.
[[nodiscard]] Status putSingleLine(base::TextSink& sink, std::string_view text);

// `yamlScalar(singleLine(text))` appended to the sink in pieces, the text
// never copied whole.
[[nodiscard]] Status putSingleLineScalar(base::TextSink& sink, std::string_view text);

// `layout::appendGuardedText` of `text` by `frame`'s guard into the sink.
[[nodiscard]] Status putGuardedText(base::TextSink& sink, std::string_view text,
                                    const layout::MainFileFrame& frame);

// An instruction's `text` appended to the sink in pieces, with the one more
// backslash ahead of it that `layout::nestedFrameGuardAt` asks for, so no
// reader takes the user's text for a frame of ours nested there.
[[nodiscard]] Status putInstructionBody(base::TextSink& sink, std::string_view text);

// The whole text `produce` makes, in one string: for callers that want it
// so (a report, a test). Whatever `produce` fails with is returned.
[[nodiscard]] Result<std::string> producedText(const Produce& produce);

}  // namespace ostrivel::writer
