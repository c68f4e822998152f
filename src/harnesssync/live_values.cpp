#include "harnesssync/live_values.hpp"

#include <toml++/toml.h>

#include <optional>
#include <utility>

#include "base/fs.hpp"
#include "base/json.hpp"
#include "base/path.hpp"
#include "base/secret_text.hpp"
#include "base/slug.hpp"
#include "base/strings.hpp"
#include "harnesssync/hub.hpp"
#include "harnesssync/targets.hpp"
#include "layout/claude_code.hpp"
#include "layout/codex.hpp"
#include "layout/cursor.hpp"
#include "secrets/restore.hpp"
#include "writer/file_writer.hpp"

namespace ostrivel::harnesssync {
namespace {

using Json = nlohmann::json;

// The target's configuration file at `rel`, read through no link; nullopt
// when there is none.
Result<std::optional<std::string>> readTargetFile(const std::string& root, std::string_view rel) {
  const std::string path = base::joinPath(root, rel);
  const std::string context = "read target " + std::string(rel);
  auto info = base::lstatPath(path);
  if (!info) return fail(info.error().wrap(context));
  if (!info->exists) return std::optional<std::string>();
  auto content = base::readRegularFile(path);
  if (!content) return fail(content.error().wrap(context));
  if (!*content) return fail(Error("not a regular file").wrap(context));
  return std::optional<std::string>(std::move((*content)->data));
}

Result<Json> readTargetJson(const std::string& root, std::string_view rel) {
  TRY_ASSIGN(std::optional<std::string> text, readTargetFile(root, rel));
  if (!text) return Json();
  auto parsed = base::parseJson(*text);
  if (!parsed) return fail(parsed.error().wrap("parse target " + std::string(rel)));
  return std::move(*parsed);
}

// The servers of Codex's config.toml as JSON, keyed as the file keys them:
// the string values, the string arrays and the string tables they hold.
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

Result<Json> readCodexServers(const std::string& root) {
  const std::string rel(layout::kCodexConfigToml);
  TRY_ASSIGN(std::optional<std::string> text, readTargetFile(root, rel));
  if (!text) return Json();
  toml::table table;
  try {
    table = toml::parse(*text);
  } catch (const toml::parse_error& e) {
    return fail("parse target " + rel + ": " + std::string(e.description()));
  }
  const toml::node* servers = table.get(layout::kCodexMcpServersTable);
  return servers != nullptr ? tomlToJson(*servers) : Json();
}

const Json* memberOf(const Json* object, std::string_view key) {
  if (object == nullptr || !object->is_object()) return nullptr;
  const auto it = object->find(key);
  return it == object->end() ? nullptr : &*it;
}

// The target's value when it is a text the target can use: an empty one is
// no value to keep (a placeholder that an earlier push wrote empty is still
// to be filled in).
const std::string* stringAt(const Json* value) {
  if (value == nullptr || !value->is_string()) return nullptr;
  const auto& s = value->get_ref<const std::string&>();
  return s.empty() ? nullptr : &s;
}

// Whether `candidate` could be what `pattern` was before its placeholders
// were put in: the texts between them stand in `candidate` in order, the
// first at its start and the last at its end.
bool fitsPattern(std::string_view pattern, std::string_view candidate) {
  std::vector<std::string_view> pieces;
  std::size_t pos = 0;
  while (true) {
    std::size_t at = pattern.find("<REDACTED", pos);
    while (at != std::string_view::npos) {
      const std::size_t close = pattern.find('>', at);
      if (close != std::string_view::npos &&
          base::isRedactionPlaceholder(pattern.substr(at, close + 1 - at))) {
        break;
      }
      at = pattern.find("<REDACTED", at + 1);
    }
    if (at == std::string_view::npos) break;
    pieces.push_back(pattern.substr(pos, at - pos));
    pos = pattern.find('>', at) + 1;
  }
  pieces.push_back(pattern.substr(pos));
  if (!candidate.starts_with(pieces.front())) return false;
  std::size_t from = pieces.front().size();
  for (std::size_t i = 1; i + 1 < pieces.size(); ++i) {
    const std::size_t hit = candidate.find(pieces[i], from);
    if (hit == std::string_view::npos) return false;
    from = hit + pieces[i].size();
  }
  return candidate.size() >= from + pieces.back().size() && candidate.ends_with(pieces.back());
}

class Keeper {
 public:
  Keeper(std::string file, LiveValues& out) : file_(std::move(file)), out_(out) {}

  // Settings: each string that holds a placeholder takes the target's string
  // at the same key path; an entry of an "env" object without one is written
  // empty; any other member, or an array element no target element fits, is
  // left out.
  void settings(Json& value, const Json* target, const std::string& location, bool inEnv) {
    if (value.is_object()) {
      for (auto it = value.begin(); it != value.end();) {
        const std::string loc = location.empty() ? it.key() : location + "." + it.key();
        const Json* t = memberOf(target, it.key());
        if (it->is_string() && base::holdsRedactionPlaceholder(it->get_ref<const std::string&>())) {
          if (const std::string* live = stringAt(t)) {
            *it = *live;
            out_.Kept.push_back(loc);
          } else if (inEnv) {
            *it = "";
            fillIn(loc, "written empty");
          } else {
            fillIn(loc, "left out");
            it = value.erase(it);
            continue;
          }
        } else {
          settings(*it, t, loc, it.key() == "env");
        }
        ++it;
      }
    } else if (value.is_array()) {
      for (std::size_t i = 0; i < value.size();) {
        const std::string loc = location + "[" + std::to_string(i) + "]";
        Json& e = value[i];
        if (e.is_string() && base::holdsRedactionPlaceholder(e.get_ref<const std::string&>())) {
          if (const std::string* live = fittingElement(e.get_ref<const std::string&>(), target)) {
            e = *live;
            out_.Kept.push_back(loc);
          } else {
            fillIn(loc, "left out");
            value.erase(value.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
          }
        } else {
          const Json* t = target != nullptr && target->is_array() && i < target->size()
                              ? &(*target)[i]
                              : nullptr;
          settings(e, t, loc, false);
        }
        ++i;
      }
    }
  }

  // One server against the target's server of the same key. False when the
  // server cannot be written: its command, address or an argument holds a
  // placeholder the target has no value for.
  bool server(schema::MCPServer& s, const Json* target, const std::string& location) {
    bool whole = true;
    const auto scalar = [&](std::string& v, std::string_view key) {
      if (!base::holdsRedactionPlaceholder(v)) return;
      const std::string loc = location + "." + std::string(key);
      if (const std::string* live = stringAt(memberOf(target, key))) {
        v = *live;
        out_.Kept.push_back(loc);
      } else {
        whole = false;
      }
    };
    scalar(s.Command, "command");
    scalar(s.URL, "url");
    const Json* targetArgs = memberOf(target, "args");
    for (std::size_t i = 0; i < s.Args.size(); ++i) {
      std::string& a = s.Args[i];
      if (!base::holdsRedactionPlaceholder(a)) continue;
      const std::string* live = argumentAt(s.Args, i, targetArgs);
      if (live == nullptr) {
        whole = false;
        continue;
      }
      a = *live;
      out_.Kept.push_back(location + ".args[" + std::to_string(i) + "]");
    }
    if (!whole && target != nullptr && target->is_object()) {
      // What the copy's placeholders stood for cannot be told apart: the
      // target's own server stays as it is.
      keepWhole(s, *target);
      out_.Kept.push_back(location);
      return true;
    }
    if (!whole) {
      out_.FillIn.push_back(file_ + " " + location +
                            ": its command, url or args hold a value redacted in the hub and "
                            "the target has none, so the server was left out; add it by hand");
      return false;
    }
    const Json* targetEnv = memberOf(target, "env");
    for (auto& [name, value] : s.Env) {
      if (!base::holdsRedactionPlaceholder(value)) continue;
      const std::string loc = location + ".env." + name;
      if (const std::string* live = stringAt(memberOf(targetEnv, name))) {
        value = *live;
        out_.Kept.push_back(loc);
      } else {
        value.clear();
        fillIn(loc, "written empty");
      }
    }
    return true;
  }

 private:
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

  // The target's argument that the copy's argument `i` stands for: the one
  // at the same place when both lists are as long and the other arguments
  // agree, else the one argument the copy's fits whose neighbours are the
  // copy's neighbours. Nullptr when none or more than one could be it.
  static const std::string* argumentAt(const std::vector<std::string>& args, std::size_t i,
                                       const Json* target) {
    if (target == nullptr || !target->is_array()) return nullptr;
    const auto textAt = [&](std::size_t j) -> const std::string* {
      const Json& e = (*target)[j];
      return e.is_string() ? &e.get_ref<const std::string&>() : nullptr;
    };
    const auto neighbours = [&](std::size_t j) {
      for (const int step : {-1, 1}) {
        const bool copyHas = step < 0 ? i > 0 : i + 1 < args.size();
        const bool targetHas = step < 0 ? j > 0 : j + 1 < target->size();
        if (copyHas != targetHas) return false;
        if (!copyHas) continue;
        const std::string& mine = args[step < 0 ? i - 1 : i + 1];
        const std::string* theirs = textAt(step < 0 ? j - 1 : j + 1);
        if (theirs == nullptr) return false;
        if (base::holdsRedactionPlaceholder(mine) ? !fitsPattern(mine, *theirs)
                                                   : mine != *theirs) {
          return false;
        }
      }
      return true;
    };
    const std::string* found = nullptr;
    for (std::size_t j = 0; j < target->size(); ++j) {
      const std::string* t = textAt(j);
      if (t == nullptr || t->empty() || !fitsPattern(args[i], *t) || !neighbours(j)) continue;
      if (found != nullptr && *found != *t) return nullptr;
      found = t;
    }
    return found;
  }

  // The first string of the `target` array that `pattern` fits.
  static const std::string* fittingElement(const std::string& pattern, const Json* target) {
    if (target == nullptr || !target->is_array()) return nullptr;
    for (const Json& e : *target) {
      if (e.is_string() && !e.get_ref<const std::string&>().empty() &&
          fitsPattern(pattern, e.get_ref<const std::string&>())) {
        return &e.get_ref<const std::string&>();
      }
    }
    return nullptr;
  }

  void fillIn(const std::string& location, std::string_view what) {
    out_.FillIn.push_back(file_ + " " + location + ": value redacted in the hub and the target " +
                          "has none, " + std::string(what) + "; fill it in");
  }

  std::string file_;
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
  const auto held = [](std::string_view text) { return base::holdsRedactionPlaceholder(text); };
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
        if (base::holdsRedactionPlaceholder(m.Body)) {
          TRY(restoreBody(m.Body, t, "memories." + m.Name));
        }
      }
    }
    for (schema::Skill& s : b.Skills.items()) {
      const schema::Skill* t =
          findBy(target_.Skills, [&](const auto& x) { return x.Name == s.Name; });
      restoreDescription(s.Description, t, "skills." + s.Name);
      if (base::holdsRedactionPlaceholder(s.Body)) TRY(restoreBody(s.Body, t, "skills." + s.Name));
      for (schema::SkillFile& f : s.Files) {
        if (!base::holdsRedactionPlaceholder(f.Content)) continue;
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
        if (base::holdsRedactionPlaceholder(a.SystemPrompt)) {
          TRY(restoreBody(a.SystemPrompt, t, "agents." + a.Name));
        }
      }
    }
    if (!b.Commands.empty()) {
      for (schema::Command& c : b.Commands.items()) {
        if (!base::holdsRedactionPlaceholder(c.Body)) continue;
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
          if (!base::holdsRedactionPlaceholder(f.Content)) continue;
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
    if (!target || !base::holdsRedactionPlaceholder(copy)) return;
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
    TRY_ASSIGN(const Json target, readTargetJson(targetRoot, rel));
    Keeper keeper(rel, out);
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
    if (bundle.Settings.Raw.is_object()) keeper.settings(bundle.Settings.Raw, &target, "", false);
    if (rawServers.is_object()) {
      for (auto server = rawServers.begin(); server != rawServers.end(); ++server) {
        if (!server->is_object()) continue;
        for (const std::string_view modeled : {"command", "args", "url", "env", "type"}) {
          server->erase(std::string(modeled));
        }
      }
      const Json* targetServers = memberOf(&target, layout::kClaudeMcpServersKey);
      keeper.settings(rawServers, targetServers, std::string(layout::kClaudeMcpServersKey),
                      false);
      bundle.Settings.Raw[std::string(layout::kClaudeMcpServersKey)] = std::move(rawServers);
    }
    const Json* servers = memberOf(&target, layout::kClaudeMcpServersKey);
    keepServers(bundle, servers != nullptr ? *servers : Json(), layout::kClaudeMcpServersKey,
                [](const schema::MCPServer& s) { return s.Name; }, keeper);
  } else if (key == kCodex) {
    TRY_ASSIGN(const Json servers, readCodexServers(targetRoot));
    Keeper keeper(std::string(layout::kCodexConfigToml), out);
    keepServers(bundle, servers, layout::kCodexMcpServersTable,
                [](const schema::MCPServer& s) {
                  return base::safeSlug(s.Name.empty() ? s.ID : s.Name);
                },
                keeper);
  } else if (key == kCursor) {
    const std::string rel = base::baseName(targetRoot) == ".cursor"
                                ? std::string(layout::kCursorMcpFile)
                                : ".cursor/" + std::string(layout::kCursorMcpFile);
    TRY_ASSIGN(const Json target, readTargetJson(targetRoot, rel));
    Keeper keeper(rel, out);
    const Json* servers = memberOf(&target, layout::kCursorMcpServersKey);
    keepServers(bundle, servers != nullptr ? *servers : Json(), layout::kCursorMcpServersKey,
                [](const schema::MCPServer& s) { return s.Name; }, keeper);
  }
  return out;
}

}  // namespace ostrivel::harnesssync
