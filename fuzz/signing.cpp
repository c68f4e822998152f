// Signature records and key files: a record is parsed and checked against
// data or refused without fault, a record that parses serialises to one that
// parses to the same, and key files of any bytes load or are refused; a
// private key that loads signs what its public half verifies.

#include <cstdint>
#include <string>

#include "fuzz_support.hpp"
#include "fuzzed_data.hpp"
#include "signing/signing.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::FuzzedData in(data, size);
  const std::string record = in.ConsumeRandomLengthString(4096);
  const std::string signedData = in.ConsumeRandomLengthString(4096);
  const std::string privateKey = in.ConsumeRandomLengthString(1024);
  const std::string publicKey = in.ConsumeRemainingBytesAsString();

  if (auto sig = signing::parseSig(record)) {
    auto again = signing::parseSig(signing::serializeSig(*sig));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(*again == *sig);
  }
  (void)signing::VerifyBytes(signedData, record);
  (void)signing::VerifyPinned(signedData, record, publicKey);

  const std::string dir = fuzz::scratchDir();
  fuzz::writeWhole(dir + "/key", privateKey);
  fuzz::writeWhole(dir + "/key.pub", publicKey);
  // A private key that loads signs what its own public half verifies.
  if (auto pair = signing::loadKey(dir + "/key", dir + "/key.pub")) {
    auto sig = signing::ed25519Sign(pair->Private, signedData);
    FUZZ_CHECK(sig.has_value());
    FUZZ_CHECK(signing::ed25519Verify(pair->Private.substr(32), signedData, *sig));
  }
  return 0;
}
