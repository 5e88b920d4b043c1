// A scope guard that owns objects and frees them, the first given first,
// when the last reference to it goes, on a normal or an exceptional exit.
#pragma once

#include <functional>
#include <memory>
#include <vector>

namespace ovsetup::installdata {

class IAutoFree {
 public:
  virtual ~IAutoFree() = default;
};

class TAutoFree final : public IAutoFree {
 public:
  TAutoFree() = default;
  TAutoFree(const TAutoFree&) = delete;
  TAutoFree& operator=(const TAutoFree&) = delete;
  ~TAutoFree() override {
    for (auto& free_one : owned_) free_one();
  }
  template <typename T>
  void Own(T* object) {
    owned_.emplace_back([object] { delete object; });
  }

 private:
  std::vector<std::function<void()>> owned_;
};

// Keep the result in a local variable: the objects live as long as it does.
template <typename... T>
[[nodiscard]] std::shared_ptr<IAutoFree> AutoFree(T*... objects) {
  auto guard = std::make_shared<TAutoFree>();
  (guard->Own(objects), ...);
  return guard;
}

}  // namespace ovsetup::installdata
