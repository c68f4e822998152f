#include "writer/frontmatter.hpp"

#include "base/json.hpp"
#include "writer/text.hpp"

namespace ostrivel::writer {

namespace {

// A scalar of a collection as YAML reads it back.
std::string collectionScalar(const schema::JsonValue& v) {
  switch (v.type()) {
    case schema::JsonValue::value_t::string: {
      const auto& text = v.get_ref<const std::string&>();
      return text.find('\n') == std::string::npos ? yamlFrontmatterValue(text)
                                                   : yamlScalarKeepingLines(text);
    }
    case schema::JsonValue::value_t::boolean:
      return v.get<bool>() ? "true" : "false";
    case schema::JsonValue::value_t::number_integer:
    case schema::JsonValue::value_t::number_unsigned:
    case schema::JsonValue::value_t::number_float: {
      // The JSON encoder's shortest form, which YAML reads as the same number.
      std::string out;
      base::JsonWriter w(out, false);
      if (v.is_number_float()) {
        if (!w.number(v.get<double>())) return "null";  // never: readers keep finite numbers
      } else if (v.is_number_unsigned()) {
        out = std::to_string(v.get<std::uint64_t>());
      } else {
        w.integer(v.get<std::int64_t>());
      }
      return out;
    }
    default:
      return "null";
  }
}

// The collection `v` after its "key:" or "-", and a line feed; `indent` is
// the indentation of its items.
void appendCollectionBody(std::string& out, const schema::JsonValue& v, std::size_t indent) {
  if (v.empty()) {
    out += v.is_object() ? " {}\n" : " []\n";
    return;
  }
  out += '\n';
  const auto item = [&](const schema::JsonValue& child) {
    if (child.is_structured()) {
      appendCollectionBody(out, child, indent + 2);
    } else {
      out += ' ';
      out += collectionScalar(child);
      out += '\n';
    }
  };
  if (v.is_object()) {
    for (const auto& [key, child] : v.items()) {
      out.append(indent, ' ');
      out += frontmatterKey(key);
      out += ':';
      item(child);
    }
    return;
  }
  for (const schema::JsonValue& child : v) {
    out.append(indent, ' ');
    out += '-';
    item(child);
  }
}

}  // namespace

void appendFrontmatterCollection(std::string& out, std::string_view key,
                                 const schema::JsonValue& yaml) {
  out += key;
  out += ':';
  appendCollectionBody(out, yaml, 2);
}

void appendFrontmatterValue(std::string& out, std::string_view key,
                            const schema::FrontmatterValue& value,
                            std::string (*scalar)(std::string_view)) {
  if (value.isCollection()) {
    appendFrontmatterCollection(out, key, value.Yaml);
    return;
  }
  out += key;
  out += ": ";
  out += scalar(value.Text);
  out += '\n';
}

void appendFrontmatterField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  out += yamlFrontmatterValue(singleLine(value));
  out += '\n';
}

std::string skillFrontmatter(const schema::Skill& s) {
  std::string out = "---\n";
  appendFrontmatterField(out, "name", s.Name);
  if (!s.Description.empty()) appendFrontmatterField(out, "description", s.Description);
  for (const auto& [key, value] : s.Frontmatter) {
    if (key == "name" || key == "description") continue;
    // A key YAML would not read back as itself is quoted like a value.
    appendFrontmatterValue(out, frontmatterKey(singleLine(key)), value,
                           [](std::string_view text) { return yamlFrontmatterValue(singleLine(text)); });
  }
  return out;
}

std::string agentFrontmatter(const schema::Agent& a) {
  std::string out = "---\n";
  appendFrontmatterField(out, "name", a.Name);
  if (!a.Description.empty()) appendFrontmatterField(out, "description", a.Description);
  if (!a.Model.empty()) appendFrontmatterField(out, "model", a.Model);
  if (!a.Tools.empty()) {
    std::string tools;
    for (const std::string& t : a.Tools) {
      if (!tools.empty()) tools += ", ";
      tools += t;
    }
    appendFrontmatterField(out, "tools", tools);
  }
  return out;
}

std::string memoryFrontmatter(const schema::Memory& m, std::string_view type) {
  std::string out = "---\n";
  appendFrontmatterField(out, "name", m.Name);
  if (!m.Description.empty()) appendFrontmatterField(out, "description", m.Description);
  appendFrontmatterField(out, "type", type);
  return out;
}

}  // namespace ostrivel::writer
