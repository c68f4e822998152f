#include "reader/walks.hpp"

#include "base/path.hpp"
#include "base/slug.hpp"
#include "reader/common.hpp"

namespace ostrivel::reader {

namespace {

void walkDir(const std::string& dirPath, const std::string& relPrefix, SkipNotes notes,
             const std::function<WalkAction(const WalkEntry&)>& visit) {
  // Not following a link at the last element closes the gap between the
  // caller's type check and the open.
  auto entries = base::listDir(dirPath, /*followFinalLink=*/false);
  if (!entries) {
    notes.unreadable(dirPath.empty() ? std::string("/") : dirPath, entries.error());
    return;
  }
  for (base::DirEntry& e : *entries) {
    WalkEntry entry;
    entry.path = dirPath;
    entry.path.push_back('/');
    entry.path += e.name;
    if (relPrefix.empty()) {
      entry.rel = std::move(e.name);
    } else {
      entry.rel = relPrefix;
      entry.rel.push_back('/');
      entry.rel += e.name;
    }
    entry.type = e.type;
    const WalkAction action = visit(entry);
    if (entry.type == base::FileType::Directory && action != WalkAction::SkipDir) {
      walkDir(entry.path, entry.rel, notes, visit);
    }
  }
}

}  // namespace

std::string_view WalkEntry::name() const {
  const std::string_view r = rel;
  const auto slash = r.rfind('/');
  return slash == std::string_view::npos ? r : r.substr(slash + 1);
}

void walkTree(const std::string& root, const std::function<WalkAction(const WalkEntry&)>& visit) {
  walkTree(root, nullptr, visit);
}

void walkTree(const std::string& root, SkipNotes notes,
              const std::function<WalkAction(const WalkEntry&)>& visit) {
  const std::string clean = base::cleanPath(root);
  const auto info = base::lstatPath(clean);
  if (!info || info->type != base::FileType::Directory) return;
  walkDir(clean == "/" ? std::string() : clean, std::string(), notes, visit);
}

void noteUnreadableDir(const std::string& dir, SkipNotes notes) {
  if (auto entries = base::listDir(dir); !entries) notes.unreadable(dir, entries.error());
}

std::optional<base::FileContent> readWalkedFile(const WalkEntry& entry, SkipNotes notes,
                                                std::int64_t maxBytes) {
  return readEntryFile(entry.path, entry.type, notes, maxBytes);
}

std::vector<schema::SkillFile> walkSkillFiles(const std::string& skillDir, SkipNotes notes,
                                              std::string_view mainFile, bool bytesOnDisk) {
  std::vector<schema::SkillFile> files;
  walkTree(skillDir, notes, [&](const WalkEntry& e) {
    if (e.type == base::FileType::Directory || e.rel == mainFile) return WalkAction::Continue;
    if (bytesOnDisk) {
      std::optional<std::string> path = entryFileToOpen(e.path, e.type, notes);
      if (!path) return WalkAction::Continue;
      const auto info = base::probeRegularFile(*path);
      if (!info) notes.unreadable(*path, info.error());
      // Swapped for something else since it was listed, or a file of the kernel's.
      if (info && !*info) notes.notRegular(e.path);
      if (!info || !*info) return WalkAction::Continue;
      schema::SkillFile& f = files.emplace_back();
      f.Path = e.rel;
      f.Mode = modeString((*info)->mode);
      f.ContentPath = std::move(*path);
      f.ContentBytes = (*info)->size;
      return WalkAction::Continue;
    }
    if (auto content = readWalkedFile(e, notes)) {
      files.push_back(
          schema::SkillFile{e.rel, std::move(content->data), modeString(content->info.mode)});
    }
    return WalkAction::Continue;
  });
  // Held until the write, for every skill: without the room grown past the
  // last file.
  files.shrink_to_fit();
  return files;
}

void noteLinkedSkillDir(const std::string& path, std::string_view mainFile, SkipNotes notes) {
  if (!notes.notesNotRegular()) return;
  const auto dir = base::statPath(path);
  if (!dir || dir->type != base::FileType::Directory) return;
  const auto main = base::statPath(base::joinPath(path, mainFile));
  if (main && main->exists) notes.notRegular(path);
}

std::vector<schema::PluginFile> walkPluginFiles(const std::string& pluginDir, SkipNotes notes) {
  std::vector<schema::PluginFile> files;
  walkTree(pluginDir, notes, [&](const WalkEntry& e) {
    const std::string_view name = e.name();
    if (e.type == base::FileType::Directory) {
      const bool skip = name == ".git" || name == "node_modules" || name == "__pycache__";
      return skip ? WalkAction::SkipDir : WalkAction::Continue;
    }
    if (name == ".DS_Store" || name.ends_with('~')) return WalkAction::Continue;
    auto content = readWalkedFile(e, notes, kMaxPluginFileBytes);
    if (!content || looksBinary(content->data)) return WalkAction::Continue;
    files.push_back(
        schema::PluginFile{e.rel, std::move(content->data), modeString(content->info.mode)});
    return WalkAction::Continue;
  });
  return files;
}

std::string agentNameFromMemoryPath(std::string_view rel) {
  const auto elems = base::splitPathElements(rel);
  if (elems.size() > 1 && !elems[0].ends_with(".md")) return std::string(elems[0]);
  return "";
}

Status walkAgentMemory(const std::string& harnessRoot, std::vector<schema::AgentMemory>& out,
                       SkipNotes notes) {
  const std::string dir = base::joinPath(harnessRoot, "agent-memory");
  TRY_ASSIGN(const base::FileInfo info, base::lstatPath(dir));
  if (!info.exists) return {};
  walkTree(dir, notes, [&](const WalkEntry& e) {
    if (e.type == base::FileType::Directory || e.name().starts_with('.')) {
      return WalkAction::Continue;
    }
    auto content = readWalkedFile(e, notes);
    if (!content) return WalkAction::Continue;
    schema::AgentMemory mem;
    mem.ID = "agentmem-" + base::safeSlug(e.rel);
    mem.Agent = agentNameFromMemoryPath(e.rel);
    mem.Path = e.rel;
    mem.Content = std::move(content->data);
    mem.Mode = modeString(content->info.mode);
    mem.Source = "agent-memory/" + e.rel;
    out.push_back(std::move(mem));
    return WalkAction::Continue;
  });
  return {};
}

}  // namespace ostrivel::reader
