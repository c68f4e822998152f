#pragma once

// Loads YAML files with PyYAML's safe loader, strictly: a repeated key in any
// mapping is an error (PyYAML itself would keep the last one silently). The
// result keeps YAML's types in JSON's (a string, a boolean, null, a number);
// a value JSON has no type for (a date) comes back as
// {"not_json": "<type>:<value>"}.

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/python.hpp"
#include "support/tempdir.hpp"

namespace ostrivel::testing {

inline constexpr const char* kStrictYamlLoader = R"py(
import json, sys, yaml

class Strict(yaml.SafeLoader):
    pass

def mapping(loader, node, deep=False):
    seen = set()
    for key_node, _ in node.value:
        key = loader.construct_object(key_node, deep=deep)
        if key in seen:
            raise yaml.constructor.ConstructorError(
                None, None, "duplicate key %r" % (key,), key_node.start_mark)
        seen.add(key)
    return yaml.SafeLoader.construct_mapping(loader, node, deep)

Strict.add_constructor(yaml.resolver.BaseResolver.DEFAULT_MAPPING_TAG, mapping)

out = {}
for path in sys.argv[1:]:
    try:
        with open(path, encoding="utf-8-sig") as f:
            out[path] = {"doc": yaml.load(f, Loader=Strict)}
    except Exception as e:
        out[path] = {"error": str(e)}
print(json.dumps(out, default=lambda o: {"not_json": type(o).__name__ + ":" + str(o)}))
)py";

// path -> {"doc": <the document>} or {"error": "<why>"}.
inline nlohmann::json loadYamlStrict(const TempDir& tmp, const std::vector<std::string>& paths) {
  return runPythonJson(tmp, kStrictYamlLoader, paths, "load_yaml.py");
}

// The one document of `path`; a failure to load fails the test (and gives null).
inline nlohmann::json loadYamlFile(const TempDir& tmp, const std::string& path) {
  const nlohmann::json got = loadYamlStrict(tmp, {path});
  const nlohmann::json& entry = got.contains(path) ? got[path] : nlohmann::json();
  EXPECT_TRUE(entry.contains("doc")) << path << ": " << entry.dump();
  return entry.contains("doc") ? entry["doc"] : nlohmann::json();
}

}  // namespace ostrivel::testing
