#include "harnesssync/live_values.hpp"

#include <toml++/toml.h>

#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "secrets/secret_text.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "harnesssync/hub.hpp"
#include "harnesssync/targets.hpp"
#include "layout/claude_code.hpp"
#include "layout/codex.hpp"
#include "layout/cursor.hpp"
#include "secrets/restore.hpp"
#include "secrets/scanner.hpp"
#include "secrets/value.hpp"
#include "writer/file_writer.hpp"
#include "writer/mcp_json.hpp"

namespace ostrivel::harnesssync {
namespace {

using Json = nlohmann::json;

// A configuration file of the target, and whether only its owner may read
// it.
struct TargetFile {
  std::string data;
  bool ownerOnly = false;
};

// The target's configuration file at `rel`, read through no link; nullopt
// when there is none.

Result<std::optional<TargetFile>> readTargetFile(const std::string& root, std::string_view rel) {
  const std::string path = base::joinPath(root, rel);
  const std::string context = "read target " + std::string(rel);
  auto info = base::lstatPath(path);
  if (!info) return fail(info.error().wrap(context));
  if (!info->exists) return std::optional<TargetFile>();
  auto content = base::readRegularFile(path);
  if (!content) return fail(content.error().wrap(context));
  if (!*content) return fail(Error("not a regular file").wrap(context));
  const bool ownerOnly = ((*content)->info.mode & 077) == 0;
  return std::optional<TargetFile>(TargetFile{std::move((*content)->data), ownerOnly});
}

// A target configuration file as JSON (null when there is none).
struct TargetConfig {
  Json doc;
  bool ownerOnly = false;
};

Result<TargetConfig> readTargetJson(const std::string& root, std::string_view rel) {
  TRY_ASSIGN(std::optional<TargetFile> file, readTargetFile(root, rel));
  if (!file) return TargetConfig();
  auto parsed = base::parseJson(file->data);
  if (!parsed) return fail(parsed.error().wrap("parse target " + std::string(rel)));
  return TargetConfig{std::move(*parsed), file->ownerOnly};
}

// A TOML value as JSON: the string values, the string arrays and the string
// tables it holds.
Json tomlToJson(const toml::node& node) {
  if (const auto* s = node.as_string()) return Json(s->get());
  if (const auto* a = node.as_array()) {
    Json out = Json::array();
    for (const toml::node& e : *a) out.push_back(tomlToJson(e));
    return out;
  }
  if (const auto* t = node.as_table()) {
    Json out = Json::object();
    for (const auto& [k, v] : *t) out[std::string(k.str())] = tomlToJson(v);
    return out;
  }
  return Json();
}

Result<TargetConfig> readCodexServers(const std::string& root) {
  const std::string rel(layout::kCodexConfigToml);
  TRY_ASSIGN(std::optional<TargetFile> file, readTargetFile(root, rel));
  if (!file) return TargetConfig();
  toml::table table;
  try {
    table = toml::parse(file->data);
  } catch (const toml::parse_error& e) {
    return fail("parse target " + rel + ": " + std::string(e.description()));
  }
  const toml::node* servers = table.get(layout::kCodexMcpServersTable);
  if (servers == nullptr) return TargetConfig{Json(), file->ownerOnly};
  // Keyed by the slug of the name, as the writer names the copy's server
  // ("GitHub" is "github"); a table named so exactly comes first.
  Json byName = tomlToJson(*servers);
  Json bySlug = Json::object();
  for (auto& [name, server] : byName.items()) {
    std::string slug = base::safeSlug(name);
    if (slug == name) {
      bySlug[slug] = std::move(server);
    } else if (!bySlug.contains(slug)) {
      bySlug[std::move(slug)] = std::move(server);
    }
  }
  return TargetConfig{std::move(bySlug), file->ownerOnly};
}

// The member `key` of `object`; with `anyCase` (the names of HTTP headers)
// one whose name differs in letter case only when none is named exactly so.
const Json* memberOf(const Json* object, std::string_view key, bool anyCase = false) {
  if (object == nullptr || !object->is_object()) return nullptr;
  if (const auto it = object->find(key); it != object->end()) return &*it;
  if (!anyCase) return nullptr;
  for (auto it = object->begin(); it != object->end(); ++it) {
    if (base::equalFold(it.key(), key)) return &*it;
  }
  return nullptr;
}

// The target's value when it is a text the target can use: an empty one is
// no value to keep (a placeholder that an earlier push wrote empty is still
// to be filled in).
const std::string* stringAt(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const auto& s = value->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

// The texts of `candidate` that stand at the placeholders of `pattern`, in
// order, when `candidate` could be what `pattern` was before they were put
// in: the texts between them stand in `candidate` in order, the first at its
// start and the last at its end. Nullopt when it could not.
std::optional<std::vector<std::string_view>> placeholderFills(std::string_view pattern,
                                                              std::string_view candidate) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = pattern.find("<REDACTED", pos);
    while (at != std::string_view::npos) {
      const std::size_t close = pattern.find('>', at);
      if (close != std::string_view::npos &&
          secrets::isRedactionPlaceholder(pattern.substr(at, close + 1 - at))) {
        break;
      }
      at = pattern.find("<REDACTED", at + 1);
    }
    if (at == std::string_view::npos) break;
    pieces.push_back(pattern.substr(pos, at - pos));
    pos = pattern.find('>', at) + 1;
  }
  pieces.push_back(pattern.substr(pos));
  if (!candidate.starts_with(pieces.front())) return std::nullopt;
  std::vector<std::string_view> fills;
  std::size_t from = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t hit = candidate.find(pieces[i], from);
    if (hit == std::string_view::npos) return std::nullopt;
    fills.push_back(candidate.substr(from, hit - from));
    from = hit + pieces[i].size();
  }
  if (candidate.size() < from + pieces.back().size() || !candidate.ends_with(pieces.back())) {
    return std::nullopt;
  }
  fills.push_back(candidate.substr(from, candidate.size() - pieces.back().size() - from));
  return fills;
}

// Whether `candidate` could be what `pattern` was and a redaction would have
// taken what stands at its placeholders: each is a credential the shared
// matcher finds in `candidate`, or generated key material. A flag, a package
// name or a host is no value a redaction takes.
bool looksRedacted(std::string_view pattern, std::string_view candidate) {
  const auto fills = placeholderFills(pattern, candidate);
  if (!fills) return false;
  bool random = true;
  for (const std::string_view fill : *fills) {
    if (fill.empty()) return false;
    random = random && secrets::looksRandom(fill);
  }
  return random || secrets::Scanner::shared().any(candidate);
}

// Which text of the target's list each text of the copy's list that holds a
// placeholder stands for. Where both lists are as long and agree at every
// place, the one at the same place; else the one text that could be it
// (it fits the copy's, looks like a value a redaction takes, is no text the
// copy has in the clear) whose neighbours are the copy's neighbours (the
// same text, or one a placeholder of the copy's could be; an end of the
// copy's list is an end of the target's). The copy's texts are read only
// while the match is made.
class ListMatch {
 public:
  // `copy` holds nullptr where the copy's list holds no text; `target` is
  // the target's list (nullptr or anything but an array: none).
  ListMatch(std::vector<const std::string*> copy, const Json* target)
      : copy_(std::move(copy)),
        target_(target != nullptr && target->is_array() ? target : nullptr) {
    for (const std::string* c : copy_) {
      if (c != nullptr && !secrets::holdsRedactionPlaceholder(*c)) clear_.insert(*c);
    }
    aligned_ = target_ != nullptr && target_->size() == copy_.size();
    for (std::size_t k = 0; aligned_ && k < copy_.size(); ++k) aligned_ = fits(k, k);
  }

  // The target's text for the copy's text `i`; nullptr when none or more
  // than one could be it.
  [[nodiscard]] const std::string* at(std::size_t i) const {
    if (target_ == nullptr) return nullptr;
    if (aligned_) return textAt(i);
    const std::string* found = nullptr;
    for (std::size_t j = 0; j < target_->size(); ++j) {
      const std::string* t = textAt(j);
      if (t == nullptr || !fits(i, j) || !neighbours(i, j)) continue;
      if (found != nullptr && *found != *t) return nullptr;
      found = t;
    }
    return found;
  }

 private:
  [[nodiscard]] const std::string* textAt(std::size_t j) const {
    const Json& e = (*target_)[j];
    return e.is_string() ? &e.get_ref<const std::string&>() : nullptr;
  }

  // Whether the target's element `j` could stand where the copy's `i` does;
  // an element that is no text matches by place only.
  [[nodiscard]] bool fits(std::size_t i, std::size_t j) const {
    const std::string* mine = copy_[i];
    if (mine == nullptr) return true;
    const std::string* theirs = textAt(j);
    if (theirs == nullptr) return false;
    if (!secrets::holdsRedactionPlaceholder(*mine)) return *mine == *theirs;
    return !clear_.contains(*theirs) && looksRedacted(*mine, *theirs);
  }

  [[nodiscard]] bool neighbours(std::size_t i, std::size_t j) const {
    if ((i > 0) != (j > 0) || (i + 1 < copy_.size()) != (j + 1 < target_->size())) return false;
    return (i == 0 || fits(i - 1, j - 1)) && (i + 1 == copy_.size() || fits(i + 1, j + 1));
  }

  std::vector<const std::string*> copy_;
  const Json* target_;
  std::unordered_set<std::string_view> clear_;
  bool aligned_ = false;
};

class Keeper {
 public:
  // `ownerOnly`: only the owner may read the target's `file`.
  Keeper(std::string file, bool ownerOnly, LiveValues& out)
      : file_(std::move(file)), ownerOnly_(ownerOnly), out_(out) {}

  // What an object's members are: their names match the target's exactly,
  // or, for HTTP headers, in any letter case.
  enum class Members { kPlain, kEnv, kHeaders };

  // Settings: each string that holds a placeholder takes the target's string
  // at the same key path; an entry of an "env" object without one is written
  // empty; any other member, or an array element no target element is known
  // to stand for (see `ListMatch`), is left out. The plan names each by its
  // place in the copy.
  void settings(Json& value, const Json* target, const std::string& location, Members members) {
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end();) {
        const std::string loc = location.empty() ? it.key() : location + "." + it.key();
        const Json* t = memberOf(target, it.key(), members == Members::kHeaders);
        if (it->is_string() && secrets::holdsRedactionPlaceholder(it->get_ref<const std::string&>())) {
          if (const std::string* live = stringAt(t)) {
            *it = *live;
            kept(loc);
          } else if (members == Members::kEnv) {
            *it = "";
            fillIn(loc, "written empty");
          } else {
            fillIn(loc, "left out");
            it = value.erase(it);
            continue;
          }
        } else {
          settings(*it, t, loc, membersOf(it.key()));
        }
        ++it;
      }
    } else if (value.is_array()) {
      const Json* targetArray = target != nullptr && target->is_array() ? target : nullptr;
      std::vector<const std::string*> live(value.size(), nullptr);
      {
        std::vector<const std::string*> texts;
        texts.reserve(value.size());
        for (const Json& e : value) {
          texts.push_back(e.is_string() ? &e.get_ref<const std::string&>() : nullptr);
        }
        const ListMatch match(texts, targetArray);
        for (std::size_t i = 0; i < texts.size(); ++i) {
          if (texts[i] != nullptr && secrets::holdsRedactionPlaceholder(*texts[i])) {
            live[i] = match.at(i);
          }
        }
      }
      Json out = Json::array();
      for (std::size_t i = 0; i < value.size(); ++i) {
        const std::string loc = location + "[" + std::to_string(i) + "]";
        Json& e = value[i];
        if (e.is_string() && secrets::holdsRedactionPlaceholder(e.get_ref<const std::string&>())) {
          if (live[i] == nullptr) {
            fillIn(loc, "left out");
            continue;
          }
          e = *live[i];
          kept(loc);
        } else {
          const Json* t =
              targetArray != nullptr && i < targetArray->size() ? &(*targetArray)[i] : nullptr;
          settings(e, t, loc, Members::kPlain);
        }
        out.push_back(std::move(e));
      }
      value = std::move(out);
    }
  }

  // One server against the target's server of the same key. False when the
  // server cannot be written: its command, address or an argument holds a
  // placeholder the target has no value for.
  bool server(schema::MCPServer& s, const Json* target, const std::string& location) {
    bool whole = true;
    // The places kept, named only when the copy's server is written.
    std::vector<std::string> places;
    const auto scalar = [&](std::string& v, std::string_view key) {
      if (!secrets::holdsRedactionPlaceholder(v)) return;
      if (const std::string* live = stringAt(memberOf(target, key))) {
        v = *live;
        places.push_back(location + "." + std::string(key));
      } else {
        whole = false;
      }
    };
    scalar(s.Command, "command");
    scalar(s.URL, "url");
    std::vector<const std::string*> liveArgs(s.Args.size(), nullptr);
    {
      std::vector<const std::string*> args;
      args.reserve(s.Args.size());
      for (const std::string& a : s.Args) args.push_back(&a);
      const ListMatch match(args, memberOf(target, "args"));
      for (std::size_t i = 0; i < s.Args.size(); ++i) {
        if (!secrets::holdsRedactionPlaceholder(s.Args[i])) continue;
        liveArgs[i] = match.at(i);
        if (liveArgs[i] == nullptr) whole = false;
      }
    }
    if (!whole && target != nullptr && target->is_object()) {
      // What the copy's placeholders stood for cannot be told apart: the
      // target's own server stays as it is.
      keepWhole(s, *target);
      kept(location);
      return true;
    }
    if (!whole) {
      out_.FillIn.push_back(file_ + " " + location +
                            ": its command, url or args hold a value redacted in the hub and "
                            "the target has none, so the server was left out; add it by hand");
      return false;
    }
    for (std::size_t i = 0; i < s.Args.size(); ++i) {
      if (liveArgs[i] == nullptr) continue;
      s.Args[i] = *liveArgs[i];
      places.push_back(location + ".args[" + std::to_string(i) + "]");
    }
    for (const std::string& place : places) kept(place);
    const Json* targetEnv = memberOf(target, "env");
    for (auto& [name, value] : s.Env) {
      if (!secrets::holdsRedactionPlaceholder(value)) continue;
      const std::string loc = location + ".env." + name;
      if (const std::string* live = stringAt(memberOf(targetEnv, name))) {
        value = *live;
        kept(loc);
      } else {
        value.clear();
        fillIn(loc, "written empty");
      }
    }
    return true;
  }

 private:
  static Members membersOf(std::string_view key) {
    if (key == "env") return Members::kEnv;
    if (key == "headers") return Members::kHeaders;
    return Members::kPlain;
  }

  static void keepWhole(schema::MCPServer& s, const Json& target) {
    const auto text = [&](std::string_view key) {
      const std::string* v = stringAt(memberOf(&target, key));
      return v != nullptr ? *v : std::string();
    };
    s.Command = text("command");
    s.URL = text("url");
    if (const std::string* type = stringAt(memberOf(&target, "type"))) s.Type = *type;
    s.Args.clear();
    if (const Json* args = memberOf(&target, "args"); args != nullptr && args->is_array()) {
      for (const Json& a : *args) {
        if (a.is_string()) s.Args.push_back(a.get<std::string>());
      }
    }
    s.Env.clear();
    if (const Json* env = memberOf(&target, "env"); env != nullptr && env->is_object()) {
      for (auto it = env->begin(); it != env->end(); ++it) {
        if (it->is_string()) s.Env[it.key()] = it->get<std::string>();
      }
    }
  }

  void kept(const std::string& location) {
    out_.Kept.push_back(location);
    out_.Private = out_.Private || ownerOnly_;
  }

  void fillIn(const std::string& location, std::string_view what) {
    out_.FillIn.push_back(file_ + " " + location + ": value redacted in the hub and the target " +
                          "has none, " + std::string(what) + "; fill it in");
  }

  std::string file_;
  bool ownerOnly_;
  LiveValues& out_;
};

// The servers of `bundle` kept against `targetServers`, keyed by `keyOf`;
// those that cannot be written go.
template <class KeyOf>
void keepServers(schema::Bundle& bundle, const Json& targetServers, std::string_view prefix,
                 KeyOf keyOf, Keeper& keeper) {
  if (bundle.MCPServers.empty()) return;
  auto& servers = bundle.MCPServers.items();
  std::size_t kept = 0;
  for (std::size_t i = 0; i < servers.size(); ++i) {
    const std::string key = keyOf(servers[i]);
    const std::string location = std::string(prefix) + "." + key;
    if (!keeper.server(servers[i], memberOf(&targetServers, key), location)) continue;
    if (kept != i) servers[kept] = std::move(servers[i]);
    ++kept;
  }
  servers.erase(servers.begin() + static_cast<std::ptrdiff_t>(kept), servers.end());
}

// Whether a text of an item holds a placeholder, so that the target's
// harness is worth reading.
bool bundleHoldsPlaceholders(const schema::Bundle& b) {
  const auto held = [](std::string_view text) { return secrets::holdsRedactionPlaceholder(text); };
  for (const auto& x : b.Instructions) {
    if (held(x.Body)) return true;
  }
  for (const auto& x : b.Memories) {
    if (held(x.Body) || held(x.Description)) return true;
  }
  for (const auto& x : b.Skills) {
    if (held(x.Body) || held(x.Description)) return true;
    for (const auto& f : x.Files) {
      if (held(f.Content)) return true;
    }
  }
  for (const auto& x : b.Agents) {
    if (held(x.SystemPrompt) || held(x.Description)) return true;
  }
  for (const auto& x : b.Commands) {
    if (held(x.Body)) return true;
  }
  for (const auto& x : b.Hooks) {
    if (held(x.Body)) return true;
  }
  for (const auto& x : b.AgentMemories) {
    if (held(x.Content)) return true;
  }
  for (const auto& x : b.Plugins) {
    for (const auto& f : x.Files) {
      if (held(f.Content)) return true;
    }
  }
  return false;
}

// The texts of the bundle's items (instruction, memory, skill and its files,
// agent, command, hook, agent memory, plugin file, and the descriptions of
// memories, skills and agents) that hold a placeholder
// take the target's own lines back from the same item as the target's
// harness reads today (`secrets::withTargetValues`): a travelled copy never
// puts a placeholder where the target has its live value. The lines of an
// item the target does not have, and those whose target line cannot be told,
// keep their placeholders; the plan names each file that still holds one.
class TextKeeper {
 public:
  TextKeeper(const schema::Bundle& target, LiveValues& out) : target_(target), out_(out) {}

  Status run(schema::Bundle& b) {
    if (!b.Instructions.empty()) {
      for (schema::Instruction& in : b.Instructions.items()) {
        const schema::Instruction* t = findBy(target_.Instructions, [&](const auto& x) {
          return x.ID == in.ID || (x.Scope == in.Scope && x.Title == in.Title);
        });
        restore(in.Body, t ? std::optional<std::string_view>(t->Body) : std::nullopt,
                "instructions." + in.ID);
      }
    }
    if (!b.Memories.empty()) {
      for (schema::Memory& m : b.Memories.items()) {
        const schema::Memory* t =
            findBy(target_.Memories, [&](const auto& x) { return x.Name == m.Name; });
        restoreDescription(m.Description, t, "memories." + m.Name);
        if (secrets::holdsRedactionPlaceholder(m.Body)) {
          TRY(restoreBody(m.Body, t, "memories." + m.Name));
        }
      }
    }
    for (schema::Skill& s : b.Skills.items()) {
      const schema::Skill* t =
          findBy(target_.Skills, [&](const auto& x) { return x.Name == s.Name; });
      restoreDescription(s.Description, t, "skills." + s.Name);
      if (secrets::holdsRedactionPlaceholder(s.Body)) TRY(restoreBody(s.Body, t, "skills." + s.Name));
      for (schema::SkillFile& f : s.Files) {
        if (!secrets::holdsRedactionPlaceholder(f.Content)) continue;
        const schema::SkillFile* tf = nullptr;
        if (t != nullptr) {
          for (const schema::SkillFile& x : t->Files) {
            if (x.Path == f.Path) tf = &x;
          }
        }
        TRY(restoreFile(f.Content, tf, "skills." + s.Name + "/" + f.Path));
      }
    }
    if (!b.Agents.empty()) {
      for (schema::Agent& a : b.Agents.items()) {
        const schema::Agent* t =
            findBy(target_.Agents, [&](const auto& x) { return x.Name == a.Name; });
        restoreDescription(a.Description, t, "agents." + a.Name);
        if (secrets::holdsRedactionPlaceholder(a.SystemPrompt)) {
          TRY(restoreBody(a.SystemPrompt, t, "agents." + a.Name));
        }
      }
    }
    if (!b.Commands.empty()) {
      for (schema::Command& c : b.Commands.items()) {
        if (!secrets::holdsRedactionPlaceholder(c.Body)) continue;
        const schema::Command* t =
            findBy(target_.Commands, [&](const auto& x) { return x.Name == c.Name; });
        TRY(restoreBody(c.Body, t, "commands." + c.Name));
      }
    }
    if (!b.Hooks.empty()) {
      for (schema::Hook& h : b.Hooks.items()) {
        const schema::Hook* t =
            findBy(target_.Hooks, [&](const auto& x) { return x.Name == h.Name; });
        restore(h.Body, t ? std::optional<std::string_view>(t->Body) : std::nullopt,
                "hooks." + h.Name);
      }
    }
    if (!b.AgentMemories.empty()) {
      for (schema::AgentMemory& am : b.AgentMemories) {
        const schema::AgentMemory* t =
            findBy(target_.AgentMemories, [&](const auto& x) { return x.Path == am.Path; });
        restore(am.Content, t ? std::optional<std::string_view>(t->Content) : std::nullopt,
                "agent_memories." + am.Path);
      }
    }
    if (!b.Plugins.empty()) {
      for (schema::Plugin& p : b.Plugins) {
        const schema::Plugin* t =
            findBy(target_.Plugins, [&](const auto& x) { return x.Name == p.Name; });
        for (schema::PluginFile& f : p.Files) {
          if (!secrets::holdsRedactionPlaceholder(f.Content)) continue;
          const schema::PluginFile* tf = nullptr;
          if (t != nullptr) {
            for (const schema::PluginFile& x : t->Files) {
              if (x.Path == f.Path) tf = &x;
            }
          }
          TRY(restoreFile(f.Content, tf, "plugins." + p.Name + "/" + f.Path));
        }
      }
    }
    return {};
  }

 private:
  // The items themselves (a packed list's iterator hands out a copy that
  // does not outlive the walk).
  template <class T, class Pred>
  static const T* findBy(const schema::List<T>& list, Pred&& pred) {
    for (const T& x : list.items()) {
      if (pred(x)) return &x;
    }
    return nullptr;
  }
  template <class T, class Pred>
  static const T* findBy(const std::vector<T>& list, Pred&& pred) {
    for (const T& x : list) {
      if (pred(x)) return &x;
    }
    return nullptr;
  }

  // A text the target has none of keeps its placeholders; the plan names
  // each file that still holds one.
  void restore(std::string& copy, std::optional<std::string_view> target,
               const std::string& location) {
    if (!target || !secrets::holdsRedactionPlaceholder(copy)) return;
    secrets::TargetValues restored = secrets::withTargetValues(copy, *target);
    if (restored.Kept.empty()) return;
    KeptText kept{location, {}};
    const std::vector<std::string_view> lines = base::splitNewline(restored.Text);
    for (const std::size_t n : restored.Kept) {
      std::string_view line = lines[n - 1];
      if (line.ends_with('\r')) line.remove_suffix(1);
      kept.Lines.emplace_back(line);
    }
    out_.KeptInTexts.push_back(std::move(kept));
    copy = std::move(restored.Text);
  }

  template <class Item>
  void restoreDescription(std::string& copy, const Item* target, const std::string& location) {
    restore(copy, target ? std::optional<std::string_view>(target->Description) : std::nullopt,
            location + ".description");
  }

  template <class Item>
  Status restoreBody(std::string& copy, const Item* target, const std::string& location) {
    if (target == nullptr) {
      restore(copy, std::nullopt, location);
      return {};
    }
    std::string storage;
    TRY_ASSIGN(const std::string_view body, writer::bodyText(*target, storage));
    restore(copy, body, location);
    return {};
  }

  template <class File>
  Status restoreFile(std::string& copy, const File* target, const std::string& location) {
    if (target == nullptr) {
      restore(copy, std::nullopt, location);
      return {};
    }
    if (target->ContentPath.empty()) {
      restore(copy, target->Content, location);
      return {};
    }
    auto read = base::readRegularFile(target->ContentPath);
    if (!read) return fail(read.error().wrap("read target " + location));
    restore(copy, *read ? std::optional<std::string_view>((*read)->data) : std::nullopt, location);
    return {};
  }

  const schema::Bundle& target_;
  LiveValues& out_;
};

}  // namespace

Result<LiveValues> keepTargetLiveValues(schema::Bundle& bundle, std::string_view targetTool,
                                        const std::string& targetRoot) {
  LiveValues out;
  const std::string key = normalizeTool(targetTool);
  if (bundleHoldsPlaceholders(bundle)) {
    auto info = base::lstatPath(targetRoot);
    if (!info) return fail(info.error().wrap("read target"));
    // A target that is not there yet has no value for any placeholder: each
    // is named in the plan.
    schema::Bundle target;
    if (info->exists) {
      TRY_ASSIGN(target, ReadTool(key, targetRoot));
    }
    TRY(TextKeeper(target, out).run(bundle));
  }
  if (key == kClaudeCode) {
    const std::string rel(layout::kClaudeSettingsJson);
    TRY_ASSIGN(const TargetConfig config, readTargetJson(targetRoot, rel));
    const Json& target = config.doc;
    Keeper keeper(rel, config.ownerOnly, out);
    // The writer puts the bundle's servers in place of the settings' own
    // "mcpServers", keeping of those only what the bundle's server does not
    // carry (headers): the servers are kept below, server by server, and
    // what else the settings' servers hold is kept here.
    Json rawServers;
    if (bundle.Settings.Raw.is_object() && !bundle.MCPServers.empty()) {
      const auto it = bundle.Settings.Raw.find(std::string(layout::kClaudeMcpServersKey));
      if (it != bundle.Settings.Raw.end() && it->is_object()) rawServers = std::move(*it);
      bundle.Settings.Raw.erase(std::string(layout::kClaudeMcpServersKey));
    }
    if (bundle.Settings.Raw.is_object()) {
      keeper.settings(bundle.Settings.Raw, &target, "", Keeper::Members::kPlain);
    }
    if (rawServers.is_object()) {
      for (auto server = rawServers.begin(); server != rawServers.end(); ++server) {
        if (!server->is_object()) continue;
        for (auto m = server->begin(); m != server->end();) {
          m = writer::isModeledServerMember(m.key()) ? server->erase(m) : std::next(m);
        }
      }
      const Json* targetServers = memberOf(&target, layout::kClaudeMcpServersKey);
      keeper.settings(rawServers, targetServers, std::string(layout::kClaudeMcpServersKey),
                      Keeper::Members::kPlain);
      bundle.Settings.Raw[std::string(layout::kClaudeMcpServersKey)] = std::move(rawServers);
    }
    const Json* servers = memberOf(&target, layout::kClaudeMcpServersKey);
    keepServers(bundle, servers != nullptr ? *servers : Json(), layout::kClaudeMcpServersKey,
                [](const schema::MCPServer& s) { return s.Name; }, keeper);
  } else if (key == kCodex) {
    TRY_ASSIGN(const TargetConfig servers, readCodexServers(targetRoot));
    Keeper keeper(std::string(layout::kCodexConfigToml), servers.ownerOnly, out);
    keepServers(bundle, servers.doc, layout::kCodexMcpServersTable,
                [](const schema::MCPServer& s) {
                  return base::safeSlug(s.Name.empty() ? s.ID : s.Name);
                },
                keeper);
  } else if (key == kCursor) {
    const std::string rel = base::baseName(targetRoot) == ".cursor"
                                ? std::string(layout::kCursorMcpFile)
                                : ".cursor/" + std::string(layout::kCursorMcpFile);
    TRY_ASSIGN(const TargetConfig target, readTargetJson(targetRoot, rel));
    Keeper keeper(rel, target.ownerOnly, out);
    const Json* servers = memberOf(&target.doc, layout::kCursorMcpServersKey);
    keepServers(bundle, servers != nullptr ? *servers : Json(), layout::kCursorMcpServersKey,
                [](const schema::MCPServer& s) { return s.Name; }, keeper);
    out.Unmodeled.File = rel;
    if (servers != nullptr && servers->is_object()) {
      for (auto server = servers->begin(); server != servers->end(); ++server) {
        if (!server->is_object()) continue;
        Json own = Json::object();
        for (auto m = server->begin(); m != server->end(); ++m) {
          if (!writer::isModeledServerMember(m.key())) own[m.key()] = *m;
        }
        if (!own.empty()) out.Unmodeled.Servers[server.key()] = std::move(own);
      }
    }
    if (!out.Unmodeled.Servers.empty() && target.ownerOnly) out.Private = true;
  }
  return out;
}

}  // namespace ostrivel::harnesssync
