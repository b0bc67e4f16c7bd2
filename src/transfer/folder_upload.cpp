#include "transfer/folder_upload.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

void walk(const fs::path& dir, const std::string& keyBase, FolderUploadPlan& plan) {
  auto& out = plan.entries;
  const fs::path realRoot(plan.root);
  std::error_code ec;
  std::vector<fs::directory_entry> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  if (ec) {
    out.push_back({dir.string(), keyBase, false});
    return;
  }
  std::ranges::sort(entries, {}, [](const fs::directory_entry& e) { return e.path().filename(); });
  const size_t before = out.size();
  for (auto& entry : entries) {
    const std::string name = entry.path().filename().string();
    auto status = entry.symlink_status(ec);
    if (fs::is_symlink(status)) {
      // Followed only where it stays in the chosen folder, and never into a folder (a loop).
      // The file itself is named: opened below the folder, an absolute link could not be.
      auto target = fs::canonical(entry.path(), ec);
      if (ec || !inside(target, realRoot) || fs::is_directory(target, ec)) {
        ++plan.skippedLinks;
        continue;
      }
      out.push_back({target.string(), keyBase + name, false});
    } else if (fs::is_directory(status)) {
      walk(entry.path(), keyBase + name + "/", plan);
    } else {
      out.push_back({entry.path().string(), keyBase + name, false});
    }
  }
  if (out.size() == before) out.push_back({{}, keyBase, true});
}

}  // namespace

FolderUploadPlan planFolderUpload(const fs::path& folder, const std::string& keyBase) {
  FolderUploadPlan plan;
  std::error_code ec;
  auto realRoot = fs::canonical(folder, ec);
  if (ec) {
    plan.entries.push_back({folder.string(), keyBase, false});
    return plan;
  }
  plan.root = realRoot.string();
  walk(realRoot, keyBase, plan);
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
