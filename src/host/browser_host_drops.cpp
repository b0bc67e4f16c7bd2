#include <httplib.h>

#include <filesystem>

#include "host/browser_host.hpp"
#include "kodo/encoding.hpp"
#include "transfer/drop_spool.hpp"
#include "kodo/json_text.hpp"

namespace tarnwick {
namespace {

// "photos/2024/a.jpg": a dropped file's place below the folder shown, never above it.
bool plainRelativeName(std::string_view name) {
  if (name.empty() || name.size() > 4096) return false;
  while (true) {
    auto slash = name.find('/');
    auto element = name.substr(0, slash);
    if (element.empty() || element == "." || element == "..") return false;
    if (slash == std::string_view::npos) return true;
    name.remove_prefix(slash + 1);
  }
}

std::string dropId() {
  auto hex = kodo::randomHex(12);
  if (!hex) std::abort();
  return *hex;
}

void answerText(httplib::Response& res, int status, const std::string& text) {
  res.status = status;
  // what was not read of the body must not be taken for the next request
  res.set_header("Connection", "close");
  res.set_content(text, "text/plain; charset=utf-8");
}

}  // namespace

// A dropped file's bytes come as the body, straight into a spool file: never whole in memory.
void BrowserHost::routeDrops() {
  server_->Post("/__bridge/drop", [this](const httplib::Request& req, httplib::Response& res,
                                         const httplib::ContentReader& read) {
    const std::string name = req.get_param_value("name");
    if (!plainRelativeName(name)) return answerText(res, 400, "bad name");
    auto spool = SpoolFile::create(name);
    if (!spool) return answerText(res, 500, spool.error());
    std::string failure;
    bool received = read([&](const char* data, size_t size) {
      auto wrote = spool->write(data, size);
      if (!wrote) failure = wrote.error();
      return bool(wrote);
    });
    if (!failure.empty()) return answerText(res, 507, failure);
    if (!received) return answerText(res, 400, "body cut short");
    auto path = spool->finish();
    if (!path) return answerText(res, 507, path.error());
    std::string id = dropId();
    {
      std::lock_guard lock(mu_);
      drops_[id] = {*path, name};
    }
    res.set_content(kodo::jsonText(nlohmann::json{{"id", id}}), "application/json");
  });
}

std::vector<HostContext::DroppedItem> BrowserHost::takeDropped(const std::string& id) {
  std::lock_guard lock(mu_);
  auto found = drops_.find(id);
  if (found == drops_.end()) return {};
  std::vector<DroppedItem> items{found->second};
  drops_.erase(found);
  return items;
}

}  // namespace tarnwick
