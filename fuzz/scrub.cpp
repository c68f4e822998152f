// The scrub engine over fuzzed text: the text as the body of every kind of
// field, with an organisation name, a blocklist and keep terms drawn from
// the input, and line by line through the session-file scrubber. Its report
// must add up.

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "schema/bundle.hpp"
#include "scrub/scrub.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzedData in(data, size);
  scrub::ScrubOptions options;
  if (in.ConsumeBool()) options.Org = in.ConsumeRandomLengthString(16);
  int terms = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < terms; ++i) options.Blocklist.push_back(in.ConsumeRandomLengthString(12));
  if (in.ConsumeBool()) options.KeepTerms.push_back(in.ConsumeRandomLengthString(24));
  std::string text = in.ConsumeRemainingBytesAsString();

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

  auto report = scrub::Run(bundle, options);
  FUZZ_CHECK(report.Findings == report.Redactions + report.Dropped);
  FUZZ_CHECK(report.Items.size() == static_cast<std::size_t>(report.Findings));

  scrub::LineScrubber lines(options);
  std::string out;
  std::size_t start = 0;
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.Scrub(std::string_view(text).substr(start, nl - start), out);
    out.push_back('\n');
    start = nl + 1;
  }
  FUZZ_CHECK(lines.Redactions() >= 0);
  return 0;
}
