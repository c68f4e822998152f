// `info`'s reader: a bundle file of any bytes is summed up as text and as
// JSON, or refused with a message and exit status 1, without fault.

#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "cli/commands.hpp"
#include "cli/io.hpp"
#include "fuzz_support.hpp"

using namespace ostrivel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::string path = fuzz::scratchDir() + "/bundle.json";
  fuzz::writeWhole(path, bytes);
  for (const bool json : {false, true}) {
    std::istringstream in;
    std::ostringstream out, err;
    cli::Io io{in, out, err};
    std::vector<std::string> args = {path};
    if (json) args.insert(args.begin(), "--json");
    const int code = cli::cmdInfo(args, io);
    FUZZ_CHECK(code == 0 || code == 1);
    FUZZ_CHECK(code == 0 || !err.str().empty());
  }
  return 0;
}
