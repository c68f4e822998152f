#include "review/review.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <string_view>

#include "base/strings.hpp"

namespace ostrivel::review {

namespace {

struct Indexed {
  std::size_t index;
  const schema::Memory* memory;
};

// The card's body: cut to 300 bytes, continuation lines under the value.
std::string cardBody(std::string_view body) {
  std::string cut;
  if (body.size() > 300) {
    cut.assign(base::cutUtf8(body, 297));
    cut += "\u2026";
  } else {
    cut.assign(body);
  }
  std::string out;
  out.reserve(cut.size());
  for (const char c : cut) {
    out += c;
    if (c == '\n') out.append(11, ' ');
  }
  return out;
}

void writeCard(std::ostream& out, std::size_t n, std::size_t of, const schema::Memory& m) {
  out << fmt::format("\n\u2500\u2500 [{}/{}] REVIEW \u2014 confidence {:.2f} \u2500\u2500\n", n, of,
                     m.Confidence);
  out << "  name   : " << m.Name << "\n";
  out << "  type   : " << m.Type << "\n";
  if (!m.Source.empty()) out << "  source : " << m.Source << "\n";
  if (!m.Description.empty()) out << "  desc   : " << m.Description << "\n";
  out << "  body   : " << cardBody(m.Body) << "\n";
}

// One answer: the next whole line, lower-cased and trimmed; "q" when the
// input ended or failed, a partial last line included.
std::string ask(std::istream& in, std::ostream& out) {
  out << "  [k]eep / [d]rop / [s]kip / [v]iew full / [q]uit \u2192 ";
  out.flush();
  std::string line;
  if (!std::getline(in, line) || in.eof()) return "q";
  return std::string(base::trimSpace(base::toLowerSimple(line)));
}

}  // namespace

Result Run(schema::Bundle& bundle, std::istream& in, std::ostream& out, bool sortByConfidence,
           bool autoMode, double threshold) {
  if (threshold == 0) threshold = kDefaultThreshold;
  Result result;
  if (bundle.Memories.empty()) {
    out << "(no memories to review)\n";
    return result;
  }

  std::vector<Indexed> visit;
  visit.reserve(bundle.Memories.size());
  std::size_t flaggedTotal = 0;
  for (std::size_t i = 0; i < bundle.Memories.size(); ++i) {
    visit.push_back(Indexed{i, &bundle.Memories[i]});
    if (bundle.Memories[i].Confidence < threshold) ++flaggedTotal;
  }
  if (sortByConfidence) {
    std::stable_sort(visit.begin(), visit.end(), [](const Indexed& a, const Indexed& b) {
      return a.memory->Confidence < b.memory->Confidence;
    });
  }

  std::vector<bool> drop(bundle.Memories.size(), false);
  const auto dropIt = [&](const Indexed& e) {
    drop[e.index] = true;
    ++result.Dropped;
    out << "  \u2192 dropped\n";
  };
  for (const Indexed& e : visit) {
    const schema::Memory& m = *e.memory;
    if (!(m.Confidence < threshold)) continue;
    result.FlaggedNames.push_back(m.Name);
    if (autoMode) continue;

    writeCard(out, result.FlaggedNames.size(), flaggedTotal, m);
    const std::string answer = ask(in, out);
    if (answer.empty() || answer == "k") {
      ++result.Kept;
    } else if (answer == "d") {
      dropIt(e);
    } else if (answer == "s") {
      ++result.Skipped;
      out << "  \u2192 skipped (kept as-is)\n";
    } else if (answer == "v") {
      out << "\n---\n" << m.Body << "\n---\n";
      if (ask(in, out) == "d") {
        dropIt(e);
      } else {
        ++result.Kept;
      }
    } else if (answer == "q") {
      out << "quitting review \u2014 remaining items kept unchanged\n";
      break;
    } else {
      out << "  unknown input " << base::quote(answer) << ", keeping\n";
      ++result.Kept;
    }
  }

  if (result.Dropped > 0) {
    auto& items = bundle.Memories.items();
    std::size_t kept = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
      if (!drop[i]) {
        if (kept != i) items[kept] = std::move(items[i]);
        ++kept;
      }
    }
    items.resize(kept);
  }
  return result;
}

}  // namespace ostrivel::review
