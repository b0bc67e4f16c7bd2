#pragma once

namespace kodo {

// The service's answers about keys, in batches and single requests alike.
inline constexpr int kNoSuchKey = 612;  // no object at the key
inline constexpr int kKeyExists = 614;  // the key is taken (an add-only write or a move without force)

}  // namespace kodo
