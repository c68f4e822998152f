#include "writer/frontmatter.hpp"

#include "base/json.hpp"
#include "base/strings.hpp"
#include "writer/pieces.hpp"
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

void appendFrontmatterField(std::string& out, std::string_view key, std::string_view value) {
  out += key;
  out += ": ";
  out += yamlFrontmatterValue(singleLine(value));
  out += '\n';
}

namespace {

// The scalar `text` in `form`, put in pieces.
Status putScalar(base::TextSink& sink, std::string_view text, ScalarForm form) {
  if (form == ScalarForm::kQuoted) return putYamlScalar(sink, text);
  // `singleLine` only trims a text without line breaks: a view does.
  std::string folded;
  if (text.find_first_of("\r\n") == std::string_view::npos) {
    text = base::trimSpace(text);
  } else {
    folded = singleLine(text);
    text = folded;
  }
  return isBareFrontmatterValue(text) ? putText(sink, text) : putYamlScalar(sink, text);
}

// The text `put` makes, in one string.
template <typename Put>
std::string textOf(const Put& put) {
  Result<std::string> text = producedText(put);
  return text ? std::move(*text) : std::string();  // a string sink never fails
}

}  // namespace

Status putFrontmatterField(base::TextSink& sink, std::string_view key, std::string_view value,
                           ScalarForm form) {
  sink.buffer() += key;
  sink.buffer() += ": ";
  TRY(putScalar(sink, value, form));
  sink.buffer() += '\n';
  return sink.flushIfFull();
}

Status putFrontmatterValue(base::TextSink& sink, std::string_view key,
                           const schema::FrontmatterValue& value, ScalarForm form) {
  if (!value.isCollection()) return putFrontmatterField(sink, key, value.Text, form);
  appendFrontmatterCollection(sink.buffer(), key, value.Yaml);
  return sink.flushIfFull();
}

Status putSkillFrontmatter(base::TextSink& sink, const schema::Skill& s) {
  sink.buffer() += "---\n";
  TRY(putFrontmatterField(sink, "name", s.Name));
  if (!s.Description.empty()) TRY(putFrontmatterField(sink, "description", s.Description));
  for (const auto& [key, value] : s.Frontmatter) {
    if (key == "name" || key == "description") continue;
    // A key YAML would not read back as itself is quoted like a value.
    TRY(putFrontmatterValue(sink, frontmatterKey(singleLine(key)), value,
                            ScalarForm::kFrontmatterValue));
  }
  return {};
}

Status putAgentFrontmatter(base::TextSink& sink, const schema::Agent& a) {
  sink.buffer() += "---\n";
  TRY(putFrontmatterField(sink, "name", a.Name));
  if (!a.Description.empty()) TRY(putFrontmatterField(sink, "description", a.Description));
  if (!a.Model.empty()) TRY(putFrontmatterField(sink, "model", a.Model));
  if (!a.Tools.empty()) {
    std::string tools;
    for (const std::string& t : a.Tools) {
      if (!tools.empty()) tools += ", ";
      tools += t;
    }
    TRY(putFrontmatterField(sink, "tools", tools));
  }
  return {};
}

Status putMemoryFrontmatter(base::TextSink& sink, const schema::Memory& m, std::string_view type) {
  sink.buffer() += "---\n";
  TRY(putFrontmatterField(sink, "name", m.Name));
  if (!m.Description.empty()) TRY(putFrontmatterField(sink, "description", m.Description));
  return putFrontmatterField(sink, "type", type);
}

std::string skillFrontmatter(const schema::Skill& skill) {
  return textOf([&](base::TextSink& sink) { return putSkillFrontmatter(sink, skill); });
}

std::string agentFrontmatter(const schema::Agent& agent) {
  return textOf([&](base::TextSink& sink) { return putAgentFrontmatter(sink, agent); });
}

std::string memoryFrontmatter(const schema::Memory& memory, std::string_view type) {
  return textOf([&](base::TextSink& sink) { return putMemoryFrontmatter(sink, memory, type); });
}

}  // namespace ostrivel::writer
