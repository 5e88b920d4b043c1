// Secrets held as text (a typed password): their bytes are overwritten
// before the buffer goes back to the heap.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace ovsetup::service {

// Zeroes every byte of `text` and empties it; the volatile writes are not
// dropped as dead stores.
inline void WipeText(std::string& text) {
  volatile char* p = text.data();
  for (std::size_t i = 0; i < text.size(); ++i) p[i] = 0;
  text.clear();
}

// A copy of a secret, wiped when it goes out of scope on any path.
class SecretText {
 public:
  explicit SecretText(std::string text) : text_(std::move(text)) {}
  ~SecretText() { WipeText(text_); }
  SecretText(const SecretText&) = delete;
  SecretText& operator=(const SecretText&) = delete;

  [[nodiscard]] const std::string& text() const { return text_; }

 private:
  std::string text_;
};

}  // namespace ovsetup::service
