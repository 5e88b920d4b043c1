// COM initialisation for the loading thread (CoInitialize/CoUninitialize).
#pragma once

#include "platform/win_error.h"

namespace ovsetup::platform {

class ComRuntime {
 public:
  virtual ~ComRuntime() = default;
  // Returns the HRESULT's success (S_OK or S_FALSE) as true.
  virtual bool Initialize() = 0;
  virtual void Uninitialize() = 0;
};

}  // namespace ovsetup::platform
