// The model's reply as enrichment reads it: the JSON cut from any reply text
// (a fenced block, else the outermost braces) and decoded into a bundle's
// identity, principles and memories, or refused, without fault.

#include <cstdint>
#include <string>
#include <string_view>

#include "enrich_bundle.hpp"
#include "fuzz_support.hpp"
#include "schema/bundle.hpp"
#include "synthesize/synthesize.hpp"

using namespace ostrivel;

namespace {

// A provider whose every answer is the same text.
class Replying : public synthesize::Provider {
 public:
  explicit Replying(std::string_view reply) : reply_(reply) {}
  Result<std::string> Complete(const synthesize::Context&,
                               const synthesize::CompletionRequest&) const override {
    return std::string(reply_);
  }

 private:
  std::string_view reply_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view reply(reinterpret_cast<const char*>(data), size);
  FUZZ_CHECK(synthesize::extractJSON(reply).size() <= reply.size());

  auto bundle = fuzz::oneMemoryBundle();
  const Replying provider(reply);
  (void)synthesize::Enrich(bundle, provider, "", 0);
  return 0;
}
