#include "transfer/folder_upload.hpp"

#include <algorithm>
#include <functional>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

struct Walk {
  const fs::path realRoot;
  const std::function<bool(FolderUploadEntry)>& onEntry;
  size_t skippedLinks = 0;
  bool stopped = false;
  bool give(FolderUploadEntry entry) {
    if (!stopped && !onEntry(std::move(entry))) stopped = true;
    return !stopped;
  }
};

// Hands over each entry below `dir` as it is found; answers how many.
size_t walk(const fs::path& dir, const std::string& keyBase, Walk& w) {
  std::error_code ec;
  // One folder's names at a time, for their order; never the whole tree.
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  if (ec) return w.give({dir.string(), keyBase, false}) ? 1 : 0;
  std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path().filename(); });
  size_t given = 0;
  for (auto& entry : entries) {
    if (w.stopped) return given;
    const std::string name = entry.path().filename().string();
    auto status = entry.symlink_status(ec);
    if (fs::is_symlink(status)) {
      // Followed only where it stays in the chosen folder, and never into a folder (a loop).
      // The file itself is named: opened below the folder, an absolute link could not be.
      auto target = fs::canonical(entry.path(), ec);
      if (ec || !inside(target, w.realRoot) || fs::is_directory(target, ec)) {
        ++w.skippedLinks;
        continue;
      }
      given += w.give({target.string(), keyBase + name, false});
    } else if (fs::is_directory(status)) {
      given += walk(entry.path(), keyBase + name + "/", w);
    } else {
      given += w.give({entry.path().string(), keyBase + name, false});
    }
  }
  if (given == 0 && !w.stopped) given += w.give({{}, keyBase, true});
  return given;
}

}  // namespace

FolderWalkEnd streamFolderUpload(const fs::path& folder, const std::string& keyBase,
                                 const std::function<bool(FolderUploadEntry)>& onEntry) {
  FolderWalkEnd end;
  std::error_code ec;
  auto realRoot = fs::canonical(folder, ec);
  if (ec) {
    onEntry({folder.string(), keyBase, false});
    return end;
  }
  end.root = realRoot.string();
  Walk w{realRoot, onEntry};
  walk(realRoot, keyBase, w);
  end.skippedLinks = w.skippedLinks;
  end.stopped = w.stopped;
  return end;
}

FolderUploadPlan planFolderUpload(const fs::path& folder, const std::string& keyBase) {
  FolderUploadPlan plan;
  auto end = streamFolderUpload(folder, keyBase, [&](FolderUploadEntry entry) {
    plan.entries.push_back(std::move(entry));
    return true;
  });
  plan.root = std::move(end.root);
  plan.skippedLinks = end.skippedLinks;
  return plan;
}

std::vector<FolderUploadEntry> folderUploadEntries(const fs::path& folder, const std::string& keyBase) {
  return planFolderUpload(folder, keyBase).entries;
}

std::string chosenPathName(const fs::path& path) {
  std::error_code ec;
  fs::path whole = fs::absolute(path, ec);
  if (ec) whole = path;
  whole = whole.lexically_normal();
  // "/a/photos/" keeps an empty last element after normalising
  if (whole.filename().empty()) whole = whole.parent_path();
  return whole.filename().string();
}

std::string folderKeyBase(std::string_view prefix, const fs::path& folder) {
  return std::string(prefix) + chosenPathName(folder) + "/";
}

}  // namespace tarnwick
