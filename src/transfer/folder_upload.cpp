#include "transfer/folder_upload.hpp"

#include <algorithm>

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

bool inside(const fs::path& path, const fs::path& root) {
  auto [r, p] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return r == root.end();
}

void walk(const fs::path& dir, const std::string& keyBase, const fs::path& realRoot,
          std::vector<FolderUploadEntry>& out) {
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
      auto target = fs::canonical(entry.path(), ec);
      if (ec || !inside(target, realRoot) || fs::is_directory(target, ec)) continue;
      out.push_back({entry.path().string(), keyBase + name, false});
    } else if (fs::is_directory(status)) {
      walk(entry.path(), keyBase + name + "/", realRoot, out);
    } else {
      out.push_back({entry.path().string(), keyBase + name, false});
    }
  }
  if (out.size() == before) out.push_back({{}, keyBase, true});
}

}  // namespace

std::vector<FolderUploadEntry> folderUploadEntries(const fs::path& folder,
                                                   const std::string& keyBase) {
  std::vector<FolderUploadEntry> out;
  std::error_code ec;
  auto realRoot = fs::canonical(folder, ec);
  if (ec) {
    out.push_back({folder.string(), keyBase, false});
    return out;
  }
  walk(realRoot, keyBase, realRoot, out);
  return out;
}

std::string folderKeyBase(std::string_view prefix, const fs::path& folder) {
  auto name = folder.lexically_normal().filename();
  if (name.empty()) name = folder.lexically_normal().parent_path().filename();
  return std::string(prefix) + name.string() + "/";
}

}  // namespace tarnwick
