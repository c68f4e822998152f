#include "scrub/interactive.hpp"

#include <utility>

#include "base/strings.hpp"

namespace ostrivel::scrub {
namespace {

constexpr std::size_t kPromptMatchBytes = 140;
constexpr std::size_t kReportMatchBytes = 60;

// Whether a change takes out what may be a credential: a finding of a
// credential rule, a session's redactions (which hold its credentials), and a
// URL or an address shown masked (user information or query values).
bool takesCredential(std::string_view rule, std::string_view match, std::string_view action) {
  if (action != "redact") return false;
  if (isCredentialRule(rule) || rule == "session-lines") return true;
  return (rule == "url" || rule == "email") && match.find("***") != std::string_view::npos;
}

// The decider of one interactive run. Keep-all ("K") refuses every later
// change but a credential, which is still asked about: the user has not seen
// it. Once the user quits or the input ends, nothing more is written or read:
// every later credential is redacted, every other change refused, so a
// credential nobody decided on never goes out in the clear.
class Prompter {
 public:
  Prompter(std::istream& in, std::ostream& out) : in_(in), out_(out) {}

  bool decide(std::string_view location, std::string_view rule, std::string_view match,
              std::string_view action) {
    const bool credential = takesCredential(rule, match, action);
    if (applyAll_) return true;
    if (stopped_) {
      undecided_ += credential ? 1 : 0;
      return credential;
    }
    if (keepAll_ && !credential) return false;
    out_ << "\n\u2500\u2500 " << action << " :: " << rule << " \u2500\u2500\n"
         << "  location: " << location << "\n"
         << "  match   : " << base::quote(truncate(match, kPromptMatchBytes)) << "\n";
    while (true) {
      out_ << "  [a]pply / [k]eep / [A]pply-all / [K]eep-all / [q]uit \u2192 ";
      out_.flush();
      std::string line;
      // A line cut short by the end of input counts as no answer.
      if (!std::getline(in_, line) || in_.eof()) return stop("end of input", credential);
      const std::string_view answer = base::trimSpace(line);
      if (answer.empty() || answer == "a") return true;
      if (answer == "k") return false;
      if (answer == "A") {
        applyAll_ = true;
        return true;
      }
      if (answer == "K") {
        keepAll_ = true;
        return false;
      }
      if (answer == "q") return stop("quit", credential);
      out_ << "  unknown input " << base::quote(answer) << " \u2014 try a, k, A, K, or q\n";
    }
  }

  // The credentials redacted unasked once the answers stopped.
  [[nodiscard]] int undecided() const { return undecided_; }

 private:
  bool stop(std::string_view why, bool credential) {
    stopped_ = true;
    undecided_ += credential ? 1 : 0;
    out_ << "\n  " << why
         << ": every credential not decided is redacted, every other change kept\n";
    out_.flush();
    return credential;
  }

  std::istream& in_;
  std::ostream& out_;
  bool applyAll_ = false;
  bool keepAll_ = false;
  bool stopped_ = false;
  int undecided_ = 0;
};

}  // namespace

std::string truncate(std::string_view text, std::size_t n) {
  if (text.size() <= n) return std::string(text);
  std::string out(base::cutUtf8(text, n == 0 ? 0 : n - 1));
  out += "\u2026";
  return out;
}

namespace {

void printUnread(std::ostream& out, const Report& report) {
  for (const std::string& location : report.Unread) {
    out << "  unread " << location << " :: not text: only credentials in ASCII among its bytes "
        << "were looked for\n";
  }
}

}  // namespace

Report RunInteractive(schema::Bundle& bundle, std::istream& in, std::ostream& out,
                      ScrubOptions options) {
  Prompter prompter(in, out);
  options.Mode = "interactive";
  options.Decide = [&prompter](std::string_view location, std::string_view rule,
                               std::string_view match, std::string_view action) {
    return prompter.decide(location, rule, match, action);
  };
  Report report = Run(bundle, std::move(options));
  report.Undecided = prompter.undecided();
  return report;
}

void Print(std::ostream& out, const Report& report) {
  if (report.Items.empty()) {
    out << "scrub: no findings\n";
    printUnread(out, report);
    return;
  }
  out << "scrub: " << report.Findings << " findings (" << report.Redactions << " redactions, "
      << report.Dropped << " drops)\n";
  for (const Finding& f : report.Items) {
    out << "  " << f.Action << " " << f.Rule << " :: " << f.Location
        << " :: " << base::quote(truncate(f.Match, kReportMatchBytes)) << "\n";
  }
  if (report.Undecided > 0) {
    out << "  " << report.Undecided
        << " credentials not decided (quit or end of input): redacted\n";
  }
  printUnread(out, report);
}

}  // namespace ostrivel::scrub
