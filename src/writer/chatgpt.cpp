#include "writer/chatgpt.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "base/strings.hpp"
#include "layout/chatgpt.hpp"
#include "writer/file_writer.hpp"
#include "writer/manifest_parts.hpp"
#include "writer/pieces.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

using namespace ostrivel::layout;

namespace {

// The first answer, cut to `max` + 1 bytes at most: what `chatgptTrimTo`
// makes of it to `max` bytes is the same, and a long description is not
// copied whole.
std::string firstAnswer(const schema::Bundle& b, std::size_t max) {
  std::string out;
  if (const std::string mission(base::trimSpace(b.Identity.Mission)); !mission.empty()) {
    out += kChatGPTMissionLead;
    out += mission;
    out += "\n\n";
  }
  if (!b.Identity.Principles.empty()) {
    out += kChatGPTPrinciplesLead;
    for (const std::string& p : b.Identity.Principles) {
      out += "- ";
      out += p;
      out += '\n';
    }
    out += '\n';
  }
  if (!b.Memories.empty()) {
    out += kChatGPTContextLead;
    base::TextSink capped([&out, max](std::string_view piece) -> Status {
      out.append(piece.substr(0, max + 1 - std::min(max + 1, out.size())));
      return {};
    });
    for (const schema::Memory& m : b.Memories) {
      if (out.size() + capped.buffer().size() > max) break;
      // One line per memory, so no name or description can end the list.
      capped.buffer() += "- ";
      capped.buffer() += singleLine(m.Name);
      if (!m.Description.empty()) {
        capped.buffer() += ": ";
        (void)putSingleLine(capped, m.Description);
      }
      capped.buffer() += '\n';
    }
    (void)capped.finish();
  }
  if (out.size() > max + 1) out.resize(max + 1);
  return out;
}

std::string secondAnswer(const schema::Bundle& b) {
  std::string out;
  if (const std::string voice(base::trimSpace(b.Identity.Voice)); !voice.empty()) {
    out += voice;
    out += "\n\n";
  }
  if (const std::string userVoice(base::trimSpace(b.User.Voice)); !userVoice.empty()) {
    out += kChatGPTUserVoiceLead;
    out += userVoice;
    out += '\n';
  }
  return out;
}

// The fence of a block holding `text`: three backticks, or one more than the
// longest run of backticks in the text, so nothing in it closes the block.
std::string fenceFor(std::string_view text) {
  std::size_t longest = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != '`') {
      ++i;
      continue;
    }
    std::size_t run = 0;
    while (i < text.size() && text[i] == '`') ++run, ++i;
    longest = std::max(longest, run);
  }
  return std::string(std::max(kChatGPTFence.size(), longest + 1), '`');
}

void appendBlock(std::string& out, std::string_view answer) {
  const std::string fence = fenceFor(answer);
  out += fence;
  out += '\n';
  out += answer;
  out += '\n';
  out += fence;
  out += '\n';
}

double confidenceOf(const schema::Memory& m) {
  return std::isnan(m.Confidence) ? 0 : m.Confidence;
}

Status putEntry(base::TextSink& sink, std::size_t number, const schema::Memory& m) {
  std::string& out = sink.buffer();
  const double confidence = confidenceOf(m);
  out += chatgptMemoryHeadingLead(number);
  out += singleLine(m.Name);
  if (confidence > 0 && confidence < kChatGPTReviewBelow) out += kChatGPTReviewMark;
  out += '\n';

  // Only the start of a long body is kept: it is not copied whole first.
  std::string_view body = base::trimSpace(m.Body);
  const bool cut = body.size() > kChatGPTMemoryBodyMaxBytes;
  if (cut) body = base::cutUtf8(body, kChatGPTMemoryBodyMaxBytes);
  if (confidence > 0) {
    out += kChatGPTConfidenceLead;
    out += fmt::format("{:.2f}", confidence);
    out += kChatGPTConfidenceSourceLead;
    out += m.Source.empty() ? std::string(kChatGPTUnknownSource) : singleLine(m.Source);
    out += kChatGPTLineEnd;
    out += "\n\n";
  }
  // The description line; also an empty one when the body's first line
  // would read as it, or, right under the heading, as the confidence line.
  if (!m.Description.empty() || body.starts_with(kChatGPTDescriptionLead) ||
      (confidence <= 0 && body.starts_with(kChatGPTConfidenceLead))) {
    out += kChatGPTDescriptionLead;
    TRY(putSingleLine(sink, m.Description));
    sink.buffer() += kChatGPTLineEnd;
    sink.buffer() += "\n\n";
  }
  TRY(putText(sink, body));
  if (cut) sink.buffer() += kChatGPTEllipsis;
  sink.buffer() += "\n\n";
  return sink.flushIfFull();
}

// The global instructions the blocks have no place for: all but the second
// answer read back from ChatGPT's own file, which is the voice again.
std::size_t globalInstructionCount(const schema::Bundle& b) {
  return static_cast<std::size_t>(
      std::ranges::count_if(b.Instructions, [](const schema::Instruction& in) {
        return in.Scope == schema::kGlobalScope && in.ID != kChatGPTHowToID;
      }));
}

std::string chatGPTNotPortedNote(const schema::Bundle& b) {
  std::string out(kChatGPTNotPortedHeading);
  out += "\n\n";
  out += kChatGPTNotPortedLead;
  out += "\n\n";
  const auto line = [&out](std::size_t count, std::string_view text) {
    if (count == 0) return;
    out += "- ";
    out += std::to_string(count);
    out += text;
    out += '\n';
  };
  line(globalInstructionCount(b), kChatGPTInstructionsLine);
  line(b.Skills.size(), kChatGPTSkillsLine);
  line(b.Agents.size(), kChatGPTAgentsLine);
  line(b.Hooks.size(), kChatGPTHooksLine);
  line(b.MCPServers.size(), kChatGPTMcpLine);
  return out;
}

manifest::Manifest chatgptManifest(const schema::Bundle& b) {
  manifest::Manifest m = manifest::Build(b, kChatGPTTool, chatgptLocationResolver());
  for (const std::string_view text : kChatGPTLimitations) m.Limit(std::string(text));
  degradeDropped(m, kChatGPTSkillsDroppedKind, kChatGPTSkillsDroppedReason, b.Skills.size());
  degradeDropped(m, kChatGPTAgentsDroppedKind, kChatGPTAgentsDroppedReason, b.Agents.size());
  degradeDropped(m, kChatGPTHooksDroppedKind, kChatGPTHooksDroppedReason, b.Hooks.size());
  degradeDropped(m, kChatGPTMcpDroppedKind, kChatGPTMcpDroppedReason, b.MCPServers.size());
  degradeLeftBehind(m, b, kChatGPTTool,
                    {LeftBehind::kInstructions, LeftBehind::kCommands, LeftBehind::kAgentMemories,
                     LeftBehind::kPlugins, LeftBehind::kSettings, LeftBehind::kSessions});
  return m;
}

}  // namespace

std::string chatgptTrimTo(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t cut = max > 120 ? max - 120 : 0;
  if (cut < 100) cut = max > 20 ? max - 20 : 0;
  const std::size_t lowest = cut > 80 ? cut - 80 : 0;
  for (std::size_t i = cut; i > lowest;) {
    --i;
    if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n') {
      if (i > 0) cut = i;
      break;
    }
  }
  std::string_view kept = base::cutUtf8(text, cut);
  while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\n' || kept.back() == '\t')) {
    kept.remove_suffix(1);
  }
  std::string out(kept);
  out += "\n\n";
  out += kChatGPTTruncatedMarker;
  return out;
}

std::string chatgptInstructionsContent(const schema::Bundle& b) {
  std::string out = chatgptInstructionsPreamble();
  out += kChatGPTFirstHeading;
  out += "\n\n";
  appendBlock(out, chatgptTrimTo(firstAnswer(b, kChatGPTAnswerMaxBytes), kChatGPTAnswerMaxBytes));
  out += '\n';
  out += kChatGPTSecondHeading;
  out += "\n\n";
  appendBlock(out, chatgptTrimTo(secondAnswer(b), kChatGPTAnswerMaxBytes));
  return out;
}

namespace {

// The memory file (see chatgptMemoryContent) appended to `sink`, each long
// text in pieces.
Status produceChatGPTMemory(base::TextSink& sink, const schema::Bundle& b) {
  // The most confident first; equal confidences keep their bundle order. The
  // items are taken by index: a packed list makes each whole only while it is
  // looked at.
  std::vector<std::pair<double, std::size_t>> order;
  order.reserve(b.Memories.size());
  for (const schema::Memory& m : b.Memories) order.emplace_back(confidenceOf(m), order.size());
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& x, const auto& y) { return x.first > y.first; });
  sink.buffer() += chatgptMemoryPreamble();
  for (std::size_t i = 0; i < order.size(); ++i) {
    TRY(putEntry(sink, i + 1, b.Memories[order[i].second]));
  }
  return {};
}

}  // namespace

std::string chatgptMemoryContent(const schema::Bundle& b) {
  // A delivery into a string never fails.
  auto text = producedText([&b](base::TextSink& sink) { return produceChatGPTMemory(sink, b); });
  return text ? std::move(*text) : std::string();
}

manifest::LocationResolver chatgptLocationResolver() {
  ItemLocations at;
  at.addKind(manifest::kKindMemory, std::string(kChatGPTMemoryFile));
  return std::move(at).resolver();
}

Status WriteChatGPT(const schema::Bundle& bundle, const std::string& root,
                    const WriteOptions& opts) {
  std::string dir = defaultRoot(kChatGPTTool, root);
  TRY(preflightRoot(dir, opts));
  TargetRoot target(std::move(dir), opts);
  TRY(target.makeDirs(""));
  TRY(writeFileWithPolicy(target, kChatGPTInstructionsFile, chatgptInstructionsContent(bundle),
                          kFileMode));
  if (!bundle.Memories.empty()) {
    TRY(writeStreamWithPolicy(
        target, kChatGPTMemoryFile,
        [&bundle](base::TextSink& sink) { return produceChatGPTMemory(sink, bundle); }, kFileMode));
  }
  // The note is advice for the user; a failure leaves it missing, not the
  // paste-ready files incomplete.
  if (globalInstructionCount(bundle) + bundle.Skills.size() + bundle.Agents.size() +
          bundle.Hooks.size() + bundle.MCPServers.size() >
      0) {
    (void)writeFileWithPolicy(target, kChatGPTNotPortedFile, chatGPTNotPortedNote(bundle),
                              kFileMode);
  }
  TRY(writeManifest(target, chatgptManifest(bundle)));
  return {};
}

}  // namespace ostrivel::writer
