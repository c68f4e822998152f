#pragma once

// The scrub engine: removes personal data, company data and secrets from a
// bundle before it leaves the machine. Text fields are rewritten by an ordered
// list of rules (each match replaced by the rule's token) and whole items that
// are dense with matches, or that describe another machine, account or agent,
// are dropped. Every change is put to a decision callback first.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "schema/bundle.hpp"

namespace ostrivel::scrub {

// Asked before every change with the location in the bundle, the rule or drop
// test name, what was found and the action ("redact" or "drop"); returns true
// to accept the change. Called synchronously, one decision at a time, in walk
// order. A credential never reaches it in the clear (see `Finding::Match`).
using DecideFunc = std::function<bool(std::string_view location, std::string_view rule,
                                      std::string_view match, std::string_view action)>;

struct ScrubOptions {
  // When not empty, adds the "org-name" rule (case-insensitive, whole words).
  std::string Org;
  // Terms redacted wherever they occur, case-insensitive; empty terms are ignored.
  std::vector<std::string> Blocklist;
  // Matches of the keepable rules equal to one of these (ignoring letter case)
  // are left alone and unreported.
  std::vector<std::string> KeepTerms;
  // "auto" or "interactive": the caller's label; the engine does not act on it.
  std::string Mode;
  // Absent: every change is accepted.
  DecideFunc Decide;
  // Between a user's own machines: a literal MCP env value and a setting
  // whose name looks secret are redacted only when the value is a secret
  // (the credential matcher's judgement), not for their names alone. For a
  // `LineScrubber`: only the credential rules run.
  bool CredentialsOnly = false;
};

// One accepted change.
struct Finding {
  std::string Location;
  std::string Rule;
  // What was found. Never a credential in the clear: the credential rules
  // record their replacement token, and a URL has its user information and
  // query values masked.
  std::string Match;
  std::string Action;  // "redact" or "drop"
  bool operator==(const Finding&) const = default;
};

struct Report {
  int Findings = 0;  // always Redactions + Dropped
  int Redactions = 0;
  int Dropped = 0;
  std::vector<Finding> Items;  // one per accepted change, in the order made
  // The carried files that are not text (a NUL byte or invalid UTF-8), by
  // location: only the credentials written in ASCII among their bytes were
  // looked for, the rest of them was left unread.
  std::vector<std::string> Unread;
  // In an interactive run, the credentials redacted without an answer once
  // the user quit or the input ended (counted among the redactions).
  int Undecided = 0;
  bool operator==(const Report&) const = default;
};

// Scrubs `bundle` in place and reports the accepted changes. Never fails:
// a term whose pattern cannot be built is skipped. The built-in rules are
// compiled once per process and shared by every call; the organisation and
// blocklist rules are built for each call, and nothing of one call's options
// or text is kept for the next. Callers that need no record of the changes
// may ignore the report.
Report Run(schema::Bundle& bundle, ScrubOptions options);

// Whether a finding of `rule` takes a credential out: those of the rules
// whose matches are credentials (this engine's key rules, MCP env literals,
// secret-named settings) and those of the shared credential matcher.
[[nodiscard]] bool isCredentialRule(std::string_view rule);

// The text rules of `Run` (built-in rules, organisation name, blocklist,
// keep terms) over text that is no field of the bundle: the raw session files
// a bundle carries, rewritten line by line as they are copied. Every match
// that no keep term protects is replaced; nothing is decided, dropped or
// reported item by item. A line of JSON (a JSON Lines record, or one line of
// a JSON document) stays JSON: the rules run over the text of each of its
// strings with the escapes decoded, object keys included, and only a
// changed string is written back, escaped anew; any other line is rewritten
// as plain text. Not for use by two threads at once: each thread takes a
// `Clone`.
class LineScrubber {
 public:
  explicit LineScrubber(const ScrubOptions& options);
  ~LineScrubber();
  LineScrubber(const LineScrubber&) = delete;
  LineScrubber& operator=(const LineScrubber&) = delete;

  // Appends `line` (without its line feed) scrubbed to `out`; never adds a
  // line feed.
  void Scrub(std::string_view line, std::string& out);

  // The replacements made so far.
  [[nodiscard]] std::int64_t Redactions() const;

  // A scrubber of the same rules, built once and shared (not for the
  // options to be read again), that shares no state with this one: it has
  // made no replacement yet and remembers no string. For another thread.
  [[nodiscard]] std::unique_ptr<LineScrubber> Clone() const;

 private:
  struct Impl;
  explicit LineScrubber(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Writes `report` as a JSON object under its field names ("Findings",
// "Redactions", "Dropped", "Items" with "Location", "Rule", "Match",
// "Action"); "Items" is null when there is no finding. "Unread" lists the
// files left unread, and is there only when there is one.
void EncodeReport(base::JsonWriter& w, const Report& report);

}  // namespace ostrivel::scrub
