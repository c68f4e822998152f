#include "writer/pieces.hpp"

#include <algorithm>

#include "layout/own_text.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

namespace {

constexpr std::size_t kPieceBytes = std::size_t{64} << 10;

// Appends `text` in pieces. A failed delivery is kept by the sink, which
// drops what comes after it and returns the error at the next flush.
void appendInPieces(base::TextSink& sink, std::string_view text) {
  while (text.size() > kPieceBytes) {
    sink.buffer().append(text.substr(0, kPieceBytes));
    text.remove_prefix(kPieceBytes);
    (void)sink.flushIfFull();
  }
  sink.buffer().append(text);
}

bool continues(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Calls `each` with `text` in pieces of about kPieceBytes, each ending before
// a character begins, never inside one.
template <typename Each>
void characterPieces(std::string_view text, const Each& each) {
  while (text.size() > kPieceBytes) {
    std::size_t cut = kPieceBytes;
    while (cut > 0 && continues(text[cut])) --cut;
    if (cut == 0) {
      cut = kPieceBytes;
      while (cut < text.size() && continues(text[cut])) ++cut;
    }
    each(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  each(text);
}

bool hasLineBreak(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

// Calls `each` with `singleLine(text)` in pieces of about kPieceBytes, each
// ending before a character of it begins. Folded pieces pass through a small
// buffer: leaving out a carriage return joins the bytes around it.
template <typename Each>
void singleLinePieces(std::string_view text, const Each& each) {
  text = singleLineSpan(text);
  if (!hasLineBreak(text)) {
    characterPieces(text, each);
    return;
  }
  std::string folded;
  folded.reserve(kPieceBytes + 4);
  std::size_t lineBreak = text.find_first_of("\r\n");
  std::size_t at = 0;
  while (at < text.size()) {
    // `folded` holds less than a piece here.
    const std::size_t stop = std::min({lineBreak, text.size(), at + kPieceBytes - folded.size()});
    folded.append(text.substr(at, stop - at));
    at = stop;
    if (at == lineBreak) {
      if (text[at] == '\n') folded += ' ';
      lineBreak = text.find_first_of("\r\n", ++at);
    }
    if (folded.size() >= kPieceBytes) {
      // The piece ends before a character that may go on in the next one.
      std::size_t cut = folded.size();
      for (std::size_t back = 1; back <= 3 && back <= folded.size(); ++back) {
        const auto c = static_cast<unsigned char>(folded[folded.size() - back]);
        if (c >= 0xC0) cut = folded.size() - back;
        if (!continues(static_cast<char>(c))) break;
      }
      each(std::string_view(folded).substr(0, cut));
      folded.erase(0, cut);
    }
  }
  each(std::string_view(folded));
}

}  // namespace

Status putText(base::TextSink& sink, std::string_view text) {
  appendInPieces(sink, text);
  return sink.flushIfFull();
}

Status putYamlScalarInside(base::TextSink& sink, std::string_view text) {
  characterPieces(text, [&sink](std::string_view piece) {
    appendYamlScalarInside(sink.buffer(), piece);
    (void)sink.flushIfFull();
  });
  return sink.flushIfFull();
}

Status putYamlScalar(base::TextSink& sink, std::string_view text) {
  sink.buffer() += '"';
  TRY(putYamlScalarInside(sink, text));
  sink.buffer() += '"';
  return sink.flushIfFull();
}

Status putSingleLine(base::TextSink& sink, std::string_view text) {
  singleLinePieces(text, [&sink](std::string_view piece) {
    sink.buffer().append(piece);
    (void)sink.flushIfFull();
  });
  return sink.flushIfFull();
}

Status putSingleLineScalar(base::TextSink& sink, std::string_view text) {
  sink.buffer() += '"';
  singleLinePieces(text, [&sink](std::string_view piece) {
    appendYamlScalarInside(sink.buffer(), piece);
    (void)sink.flushIfFull();
  });
  sink.buffer() += '"';
  return sink.flushIfFull();
}

Status putInstructionBody(base::TextSink& sink, std::string_view text) {
  const std::size_t at = layout::nestedFrameGuardAt(text);
  if (at == std::string_view::npos) return putText(sink, text);
  TRY(putText(sink, text.substr(0, at)));
  sink.buffer() += '\\';
  return putText(sink, text.substr(at));
}

Status putGuardedText(base::TextSink& sink, std::string_view text,
                      const layout::MainFileFrame& frame) {
  std::size_t sinceFlush = 0;
  layout::guardedTextPieces(text, frame.guardedHeadings, frame.guardsUnderscored,
                            [&sink, &sinceFlush](std::string_view piece) {
                              appendInPieces(sink, piece);
                              // A text of short lines is flushed now and then,
                              // not asked at every line.
                              if ((sinceFlush += piece.size()) >= kPieceBytes) {
                                sinceFlush = 0;
                                (void)sink.flushIfFull();
                              }
                            });
  return sink.flushIfFull();
}

Result<std::string> producedText(const Produce& produce) {
  std::string out;
  base::TextSink sink([&out](std::string_view piece) -> Status {
    out.append(piece);
    return {};
  });
  TRY(produce(sink));
  TRY(sink.finish());
  return out;
}

}  // namespace ostrivel::writer
