#include "writer/pieces.hpp"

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

}  // namespace

Status putText(base::TextSink& sink, std::string_view text) {
  appendInPieces(sink, text);
  return sink.flushIfFull();
}

Status putYamlScalar(base::TextSink& sink, std::string_view text) {
  const auto continues = [&text](std::size_t at) {
    return (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80;
  };
  sink.buffer() += '"';
  while (text.size() > kPieceBytes) {
    // Each piece ends before a character begins, never inside one.
    std::size_t cut = kPieceBytes;
    while (cut > 0 && continues(cut)) --cut;
    if (cut == 0) {
      cut = kPieceBytes;
      while (cut < text.size() && continues(cut)) ++cut;
    }
    appendYamlScalarInside(sink.buffer(), text.substr(0, cut));
    text.remove_prefix(cut);
    (void)sink.flushIfFull();
  }
  appendYamlScalarInside(sink.buffer(), text);
  sink.buffer() += '"';
  return sink.flushIfFull();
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
