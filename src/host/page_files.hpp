#pragma once
#include <cstddef>
#include <span>
#include <string_view>

namespace tarnwick::page {

struct PageFile {
  const char* path;  // "/index.html", "/assets/index.js", …
  const char* contentType;
  const char* data;
  std::size_t size;
};

// The page's files, embedded at build time.
std::span<const PageFile> files();

// The file served at a request path ("/" is the index page); nullptr when there is none.
const PageFile* find(std::string_view path);

}  // namespace tarnwick::page
