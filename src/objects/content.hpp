#pragma once
#include <cstdint>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "kodo/auth.hpp"
#include "kodo/bucket_client.hpp"
#include "objects/emit.hpp"

namespace tarnwick::objects {

// CreateFolder: an empty object under `key` unless the key exists; the answer text. The
// upload only adds: an existing key the stat missed answers as an existing one. A key the
// key rules refuse is not sent; the answer says why.
std::string createFolder(const kodo::BucketClient& client, const kodo::Credentials& mac,
                         const std::string& bucket, const std::string& key);
// CreateFile: the same for an empty file; a key ending in "/" is refused.
std::string createFile(const kodo::BucketClient& client, const kodo::Credentials& mac,
                       const std::string& bucket, const std::string& key);

// SourceShare: a private link valid until now + seconds (kept within the 64-bit range), or
// a public link; empty text when there is no link (no info, no domain, a folder key, a stop).
std::string sourceShare(const kodo::BucketClient& client, const kodo::Credentials& mac,
                        const std::string& bucket, const std::string& key, int64_t seconds,
                        std::stop_token stop = {});

// GetFileContent: the body behind an http or https address, whatever its status.
std::string getFileContent(const std::string& url);

// GetFileContentStatus: {"status","text","hash"} of the final answer, by the same fetch rules;
// status 0 when no whole answer came, and then "text" is the failure's text. "hash" is the
// content hash of the bytes received (what SaveAndEditSeen compares the object with).
nlohmann::json getFileContentStatus(const std::string& url);

// SaveAndEdit: replaces the object through the remote door (the version that was opened, by its
// hash; empty: the one there now, into the trash), writing the edit add-only; answers through
// "showToast".
void saveAndEdit(const kodo::BucketClient& client, const kodo::Credentials& mac, const std::string& bucket,
                 const std::string& key, const std::string& content, const std::string& openedHash,
                 int keepDays, const Emit& emit);

}  // namespace tarnwick::objects
