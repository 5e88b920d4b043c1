// Global memory of the simulated machine: blocks from the process's heap,
// each known by its address until freed, so that GlobalFree of anything
// else (a stray pointer, a block freed twice) answers as Windows does, with
// the pointer back and ERROR_INVALID_HANDLE, instead of corrupting the heap.
// Every block is fixed (its handle is its address); GMEM_ZEROINIT fills it
// with zeros, otherwise its contents are whatever the heap held.
#include <cstdlib>
#include <cstring>
#include <set>

#include "platform/host/host_platform.h"

namespace ovsetup::platform::host {

struct HostMemory::State {
  std::set<void*> blocks;
};

HostMemory::HostMemory() : state_(std::make_unique<State>()) {}

HostMemory::~HostMemory() {
  for (void* block : state_->blocks) std::free(block);
}

namespace {

// The library is a 32-bit module: no block beyond its process's 2 GiB of
// address space can be had, and asking the heap for one would only differ
// by how it fails (a sanitised heap aborts the process).
constexpr std::size_t kLargestBlock = 0x7FFFFFFF;

}  // namespace

void* HostMemory::GlobalAlloc(std::uint32_t flags, std::size_t bytes, WinError* error) {
  if (bytes > kLargestBlock) {
    *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  // A zero-byte fixed block is still a block that can be freed.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) {
    *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  if ((flags & kGmemZeroInit) != 0) std::memset(block, 0, bytes == 0 ? 1 : bytes);
  try {
    state_->blocks.insert(block);
  } catch (const std::bad_alloc&) {
    std::free(block);
    *error = kErrorNotEnoughMemory;
    return nullptr;
  }
  return block;
}

void* HostMemory::GlobalFree(void* block, WinError* error) {
  if (block == nullptr) return nullptr;  // as Windows: nothing to free
  auto it = state_->blocks.find(block);
  if (it == state_->blocks.end()) {
    *error = kErrorInvalidHandle;
    return block;
  }
  state_->blocks.erase(it);
  std::free(block);
  return nullptr;
}

}  // namespace ovsetup::platform::host
