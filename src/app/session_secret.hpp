#pragma once
#include <algorithm>
#include <mutex>
#include <string>

namespace tarnwick {

// The secret key of this run, kept in memory only: what LoadSecretKey answers
// first, so a keyring that cannot be reached or refuses the entry does not
// stop the sign-in.
class SessionSecret {
 public:
  ~SessionSecret() { wipe(text_); }

  void set(const std::string& secret) {
    std::lock_guard lock(mu_);
    wipe(text_);
    text_ = secret;
  }
  std::string get() const {
    std::lock_guard lock(mu_);
    return text_;
  }
  void clear() {
    std::lock_guard lock(mu_);
    wipe(text_);
    text_.clear();
  }

 private:
  static void wipe(std::string& text) { std::fill(text.begin(), text.end(), '\0'); }

  mutable std::mutex mu_;
  std::string text_;
};

}  // namespace tarnwick
