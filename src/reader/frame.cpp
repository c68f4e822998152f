#include "reader/frame.hpp"

#include <new>

#include "base/path.hpp"
#include "reader/files.hpp"
#include "reader/identity.hpp"

namespace ostrivel::reader {

Result<std::string> absRoot(std::string_view root) {
  auto abs = base::absPath(root);
  if (!abs) return std::unexpected(abs.error().wrap("abs root"));
  return std::move(*abs);
}

schema::Bundle startBundle(std::string tool, std::string absoluteRoot) {
  return schema::newBundle(std::move(tool), std::move(absoluteRoot));
}

void runStep(schema::Bundle& bundle, std::string_view prefix, const std::function<Status()>& step) {
  const Status status = step();
  if (!status) bundle.Warnings.push_back(std::string(prefix) + status.error().message);
}

void runQuietStep(const std::function<Status()>& step) {
  (void)step();
}

void finishBundle(schema::Bundle& bundle, std::span<const ItemSections> items) {
  distillIdentity(bundle, items);
}

Result<schema::Bundle> readWhole(const std::function<Result<schema::Bundle>()>& read) {
  try {
    return read();
  } catch (const ReadOutOfMemory& e) {
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    return fail("out of memory");
  }
}

}  // namespace ostrivel::reader
