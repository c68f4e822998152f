// A prompt's title and description header, and identity distillation from
// instruction and memory text (mission, voice, principles, the user's name):
// any text is read without fault and distilling twice changes nothing more.

#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "reader/identity.hpp"
#include "reader/prompt_header.hpp"
#include "schema/bundle.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzedData in(data, size);
  const std::string memory = in.ConsumeRandomLengthString(4096);
  const std::string text = in.ConsumeRemainingBytesAsString();

  const reader::PromptHeader header = reader::splitPromptHeader(text);
  FUZZ_CHECK(header.body.size() <= text.size());
  (void)reader::extractRules(text);
  (void)reader::normalizePrinciple(text);
  (void)reader::extractName(text);
  (void)reader::extractSection(text, reader::kMissionHeading);

  auto bundle = schema::newBundle("claude-code", "/home/user/.claude");
  schema::Instruction instruction;
  instruction.ID = "instr-fuzz";
  instruction.Scope = "global";
  instruction.Body = text;
  bundle.Instructions.push_back(std::move(instruction));
  schema::Memory m;
  m.ID = "mem-fuzz";
  m.Name = "user voice";
  m.Type = "user";
  m.Body = memory;
  bundle.Memories.push_back(std::move(m));
  reader::distillIdentity(bundle);
  const schema::Identity identity = bundle.Identity;
  const schema::UserProfile user = bundle.User;
  reader::distillIdentity(bundle);
  FUZZ_CHECK(bundle.Identity == identity);
  FUZZ_CHECK(bundle.User == user);
  return 0;
}
