#pragma once
#include <string>

#include "kodo/auth.hpp"
#include "kodo/error.hpp"

namespace tarnwick::objects {

// Copies the object behind `link` into dstBucket:dstKey through this machine: the body is
// downloaded into a private temporary file and uploaded in parts from there, for objects
// too large for the service's synchronous fetch. Answers the hash of the new object.
kodo::Result<std::string> copyThroughClient(const kodo::Credentials& mac, const std::string& link,
                                            const std::string& dstBucket,
                                            const std::string& dstKey);

}  // namespace tarnwick::objects
