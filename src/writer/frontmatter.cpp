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

void appendValue(std::string& out, const schema::JsonValue& v, std::size_t indent);

// The pairs of the map `v`, each at `indent` but the first when it goes on
// the line already begun ("- owner: data-team").
void appendPairs(std::string& out, const schema::JsonValue& v, std::size_t indent,
                 bool firstOnLine) {
  bool first = true;
  for (const auto& [key, child] : v.items()) {
    if (!first || !firstOnLine) out.append(indent, ' ');
    first = false;
    out += frontmatterKey(key);
    out += ':';
    appendValue(out, child, indent + 2);
  }
}

// The value `v` after its "key:" or "-", and a line feed; `indent` is that
// of the items of a map or a list.
void appendValue(std::string& out, const schema::JsonValue& v, std::size_t indent) {
  if (!v.is_structured()) {
    out += ' ';
    out += collectionScalar(v);
    out += '\n';
    return;
  }
  if (v.empty()) {
    out += v.is_object() ? " {}\n" : " []\n";
    return;
  }
  if (v.is_object()) {
    out += '\n';
    appendPairs(out, v, indent, false);
    return;
  }
  out += '\n';
  for (const schema::JsonValue& item : v) {
    out.append(indent, ' ');
    out += '-';
    if (item.is_object() && !item.empty()) {
      out += ' ';
      appendPairs(out, item, indent + 2, true);
    } else {
      appendValue(out, item, indent + 2);
    }
  }
}

}  // namespace

void appendFrontmatterCollection(std::string& out, std::string_view key,
                                 const schema::JsonValue& yaml) {
  out += key;
  out += ':';
  appendValue(out, yaml, 2);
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
    appendFrontmatterValue(out, frontmatterKey(singleLine(key)), value, [](std::string_view text) {
      return yamlFrontmatterValue(singleLine(text));
    });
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
