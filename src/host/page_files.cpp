/*
 * Looks up an embedded page file by exact, case-sensitive path, treating an empty path as the
 * index page.
 */
#include "host/page_files.hpp"

#include <string>

namespace tarnwick::page {

const PageFile* find(std::string_view path) {
  if (path == "/" || path.empty()) path = "/index.html";
  for (auto& file : files())
    if (path == file.path) return &file;
  return nullptr;
}

}  // namespace tarnwick::page
