#include "schema/bundle.hpp"

#include <cstring>
#include <ostream>

namespace ostrivel::schema {

void PrintTo(const FrontmatterValue& v, std::ostream* os) {
  if (v.isCollection()) {
    *os << v.Yaml.dump();
  } else if (v.IsDescription) {
    *os << "(the description)";
  } else {
    *os << '"' << v.Text << '"';
  }
}

void referDescription(Skill& skill) {
  const auto it = skill.Frontmatter.find("description");
  if (it != skill.Frontmatter.end() && it->second == skill.Description) {
    it->second = FrontmatterValue::description();
  }
}

Bundle newBundle(std::string tool, std::string root) {
  Bundle b;
  b.SchemaVersion = kSchemaVersion;
  b.ExportedAt = base::nowUTC();
  b.Source.Tool = std::move(tool);
  b.Source.Root = std::move(root);
  b.Source.ReadOnly = true;
  return b;
}

namespace {

using base::packNumber;
using base::packText;
using base::unpackNumber;
using base::unpackText;

// Numbers go as their 64 bits, so a negative time comes back as it was.
void packInt(std::string& out, std::int64_t n) {
  packNumber(out, static_cast<std::uint64_t>(n));
}

std::int64_t unpackInt(std::string_view packed, std::size_t& pos) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(unpackNumber(packed, pos)));
}

void packTexts(std::string& out, const std::vector<std::string>& texts) {
  packNumber(out, texts.size());
  for (const std::string& t : texts) packText(out, t);
}

std::size_t textBytes(std::string_view text) {
  return base::packedNumberBytes(text.size()) + text.size();
}

std::size_t textsBytes(const std::vector<std::string>& texts) {
  std::size_t n = base::packedNumberBytes(texts.size());
  for (const std::string& t : texts) n += textBytes(t);
  return n;
}

void unpackTexts(std::string_view packed, std::size_t& pos, std::vector<std::string>& out) {
  out.resize(unpackNumber(packed, pos));
  for (std::string& t : out) t = unpackText(packed, pos);
}

// Where a body left on disk is: the same fields on a memory and a command.
template <class T>
void packBodyPlace(std::string& out, const T& item) {
  packText(out, item.BodyPath);
  packInt(out, item.BodyOffset);
  packInt(out, item.BodyBytes);
  packInt(out, item.BodyFileBytes);
  packInt(out, item.BodyFileMTime);
  packText(out, item.BodyPhrase);
}

template <class T>
std::size_t bodyPlaceBytes(const T& item) {
  const auto intBytes = [](std::int64_t n) {
    return base::packedNumberBytes(static_cast<std::uint64_t>(n));
  };
  return textBytes(item.BodyPath) + intBytes(item.BodyOffset) + intBytes(item.BodyBytes) +
         intBytes(item.BodyFileBytes) + intBytes(item.BodyFileMTime) + textBytes(item.BodyPhrase);
}

template <class T>
void unpackBodyPlace(std::string_view packed, std::size_t& pos, T& out) {
  out.BodyPath = unpackText(packed, pos);
  out.BodyOffset = unpackInt(packed, pos);
  out.BodyBytes = unpackInt(packed, pos);
  out.BodyFileBytes = unpackInt(packed, pos);
  out.BodyFileMTime = unpackInt(packed, pos);
  out.BodyPhrase = unpackText(packed, pos);
}

}  // namespace

// A new field of either record has to be packed too.
static_assert(sizeof(Memory) == 8 * sizeof(std::string) + sizeof(std::vector<std::string>) +
                                    sizeof(double) + 4 * sizeof(std::int64_t),
              "packItem(Memory) packs every field");
static_assert(sizeof(Command) == 5 * sizeof(std::string) + sizeof(std::vector<std::string>) +
                                     4 * sizeof(std::int64_t),
              "packItem(Command) packs every field");

void packItem(std::string& out, const Memory& m) {
  packText(out, m.ID);
  packText(out, m.Name);
  packText(out, m.Description);
  packText(out, m.Type);
  packText(out, m.Body);
  packTexts(out, m.Tags);
  char confidence[sizeof(double)];
  std::memcpy(confidence, &m.Confidence, sizeof(double));
  out.append(confidence, sizeof(double));
  packText(out, m.Source);
  packBodyPlace(out, m);
}

std::size_t packedSize(const Memory& m) {
  return textBytes(m.ID) + textBytes(m.Name) + textBytes(m.Description) + textBytes(m.Type) +
         textBytes(m.Body) + textsBytes(m.Tags) + sizeof(double) + textBytes(m.Source) +
         bodyPlaceBytes(m);
}

void unpackItem(std::string_view packed, Memory& out) {
  std::size_t pos = 0;
  out.ID = unpackText(packed, pos);
  out.Name = unpackText(packed, pos);
  out.Description = unpackText(packed, pos);
  out.Type = unpackText(packed, pos);
  out.Body = unpackText(packed, pos);
  unpackTexts(packed, pos, out.Tags);
  std::memcpy(&out.Confidence, packed.data() + pos, sizeof(double));
  pos += sizeof(double);
  out.Source = unpackText(packed, pos);
  unpackBodyPlace(packed, pos, out);
}

void packItem(std::string& out, const Command& c) {
  packText(out, c.ID);
  packText(out, c.Name);
  packText(out, c.Body);
  packTexts(out, c.Tools);
  packBodyPlace(out, c);
}

std::size_t packedSize(const Command& c) {
  return textBytes(c.ID) + textBytes(c.Name) + textBytes(c.Body) + textsBytes(c.Tools) +
         bodyPlaceBytes(c);
}

void unpackItem(std::string_view packed, Command& out) {
  std::size_t pos = 0;
  out.ID = unpackText(packed, pos);
  out.Name = unpackText(packed, pos);
  out.Body = unpackText(packed, pos);
  unpackTexts(packed, pos, out.Tools);
  unpackBodyPlace(packed, pos, out);
}

}  // namespace ostrivel::schema
