#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace tarnwick::objects {

// The service's limit on the length of a key, in bytes of UTF-8.
inline constexpr size_t kMaxKeyBytes = 750;

// Why `key` must not be made (created, or used as the destination of a rename, move or
// copy); empty when it may. A folder key ends in exactly one "/". Keys already in a bucket
// may break these rules and stay usable as sources: only keys being made are checked.
// The page's keyProblem() in lib/key_rules.ts says the same for the same cases.
std::string keyProblem(std::string_view key);

}  // namespace tarnwick::objects
