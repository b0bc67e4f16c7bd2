// Any remote key, under both naming rules: the local path is one plain name
// directly inside the downloads folder, and so is every numbered variant.
#include <filesystem>
#include <string>

#include "fuzz_check.hpp"
#include "transfer/local_name.hpp"

namespace {

namespace fs = std::filesystem;

void checkInside(const std::string& folder, const std::string& path) {
  fs::path relative = fs::path(path).lexically_relative(folder);
  fuzzCheck(std::distance(relative.begin(), relative.end()) == 1, "path is not one name inside the folder");
  fuzzCheck(relative != "." && relative != "..", "name leaves the folder");
  auto inside = (fs::path(folder) / "x").lexically_normal().parent_path();
  fuzzCheck(fs::path(path).lexically_normal().parent_path() == inside, "normalised path leaves the folder");
}

bool windowsSafe(const std::string& name) {
  for (unsigned char c : name)
    if (c < 32 || std::string_view("<>:\"/\\|?*").find(static_cast<char>(c)) != std::string_view::npos)
      return false;
  return name.back() != '.' && name.back() != ' ';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size == 0) return 0;
  bool windowsRules = data[0] & 1;
  int number = data[0] >> 1;
  auto key = fuzzText(data + 1, size - 1);

  std::string name = tarnwick::safeLocalName(tarnwick::lastKeyElement(key), windowsRules);
  fuzzCheck(!name.empty() && name != "." && name != "..", "name is empty or a dot name");
  fuzzCheck(name.find('/') == std::string::npos && name.find('\0') == std::string::npos,
            "name holds a separator or NUL");
  if (windowsRules) fuzzCheck(windowsSafe(name), "name is not safe on Windows");

  for (const std::string folder : {"/home/u/Downloads", "/home/u/Downloads/", "rel/dir"}) {
    std::string path = tarnwick::downloadPathFor(folder, key, windowsRules);
    checkInside(folder, path);
    fuzzCheck(fs::path(path).filename() == name, "path does not end in the name");
    checkInside(folder, tarnwick::numberedPath(path, number + 2));
  }
  return 0;
}
