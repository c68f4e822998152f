#include "schema/bundle.hpp"

namespace ostrivel::schema {

Bundle newBundle(std::string tool, std::string root) {
  Bundle b;
  b.SchemaVersion = kSchemaVersion;
  b.ExportedAt = base::nowUTC();
  b.Source.Tool = std::move(tool);
  b.Source.Root = std::move(root);
  b.Source.ReadOnly = true;
  return b;
}

}  // namespace ostrivel::schema
