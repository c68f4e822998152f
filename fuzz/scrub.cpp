// The scrub engine over fuzzed text: the text as the body of every kind of
// field, under one of a few fixed option sets (an organisation name, a
// blocklist, keep terms, credentials only), and line by line through the
// session-file scrubber; and the credential matcher alone. Its report must
// add up, and the matcher's findings must lie in the text, ascending and
// apart. The option sets and their line scrubbers are built once, as the
// matcher's rules are: an input pays for the scrub, not for compiling it.

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "schema/bundle.hpp"
#include "scrub/scrub.hpp"
#include "secrets/scanner.hpp"

using namespace ostrivel;

namespace {

struct Setup {
  scrub::ScrubOptions options;
  std::unique_ptr<scrub::LineScrubber> lines;
};

std::array<Setup, 5>& setups() {
  static std::array<Setup, 5> all = [] {
    std::array<Setup, 5> out;
    out[1].options.Org = "Acme";
    out[2].options.Org = "Kestrel Systems";
    out[2].options.Blocklist = {"orbit", "x", "\xc3\xa9t\xc3\xa9"};
    out[3].options.KeepTerms = {"https://docs.example.com", "alice@example.com"};
    out[4].options.CredentialsOnly = true;
    for (Setup& s : out) s.lines = std::make_unique<scrub::LineScrubber>(s.options);
    return out;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzedData in(data, size);
  Setup& setup =
      setups()[static_cast<std::size_t>(in.ConsumeIntegralInRange(0, static_cast<int>(setups().size()) - 1))];
  std::string text = in.ConsumeRemainingBytesAsString();

  const secrets::Scanner& scanner = secrets::Scanner::shared();
  std::size_t end = 0;
  for (const secrets::Finding& f : scanner.find(text)) {
    FUZZ_CHECK(f.Start >= end && f.Start < f.End && f.End <= text.size());
    FUZZ_CHECK(secrets::isRule(f.Rule));
    end = f.End;
  }

  auto bundle = schema::newBundle("claude-code", "/home/user/.claude");
  bundle.Instructions.push_back({"i1", "global", text, text, "CLAUDE.md"});
  auto& mem = bundle.Memories.emplace_back();
  mem.ID = "m1";
  mem.Body = text;
  auto& skill = bundle.Skills.emplace_back();
  skill.ID = "s1";
  skill.Body = text;
  auto& hook = bundle.Hooks.emplace_back();
  hook.Body = text;
  auto& server = bundle.MCPServers.emplace_back();
  server.ID = "mcp-x";
  server.Name = "x";
  server.Command = text;
  server.URL = text;
  server.Args = {text};
  server.Env = {{"TOKEN", text}};

  auto report = scrub::Run(bundle, setup.options);
  FUZZ_CHECK(report.Findings == report.Redactions + report.Dropped);
  FUZZ_CHECK(report.Items.size() == static_cast<std::size_t>(report.Findings));

  const std::int64_t before = setup.lines->Redactions();
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    setup.lines->Scrub(std::string_view(text).substr(start, nl - start), out);
    out.push_back('\n');
    start = nl + 1;
  }
  FUZZ_CHECK(setup.lines->Redactions() >= before);
  return 0;
}
