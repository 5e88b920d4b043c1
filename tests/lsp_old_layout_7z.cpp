// A stand-in for a 7-Zip library built for Linux before 7-Zip 23: its
// interfaces' base has a virtual destructor (two more table slots after
// Release) and it has no GetModuleProp. Declared here with C++ virtual
// functions, so the compiler lays the tables out as such a library does,
// and the component's tables for that layout are called through them.
//
// Its "archive" is any file beginning "FAKE7Z"; one beginning "FAKE7Z-PW"
// has encrypted headers with the password "secret". It holds three files,
// one of them named to climb out of the folder.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <new>
#include <string>

// Gives the exported functions C linkage and default visibility, so their plain names stay in the
// dynamic symbol table even when the rest of the library is built with hidden visibility.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

// A named namespace: the interfaces are implemented by the caller, outside
// this library, which the compiler must not take for "never".
namespace old_layout {

using HRESULT = std::int32_t;
using UInt32 = std::uint32_t;
using UInt64 = std::uint64_t;
// kFalse is a success-class code; Open returns it for content it does not recognise or a wrong
// password, and keeps kFail for stream errors.
constexpr HRESULT kOk = 0, kFalse = 1, kNoInterface = static_cast<HRESULT>(0x80004002u),
                  kFail = static_cast<HRESULT>(0x80004005u);

struct Guid {
  std::uint32_t d1;
  std::uint16_t d2, d3;
  std::uint8_t d4[8];
};
// Compares only three places: d1, d4[3] as the group and d4[5] as the id; d2, d3 and the other d4
// bytes are ignored, so ids differing only there match alike.
bool IsInterface(const Guid* iid, std::uint8_t group, std::uint8_t id) {
  return iid->d1 == 0x23170F69u && iid->d4[3] == group && iid->d4[5] == id;
}

// The three 16-bit fields after vt put the union at byte offset 8; vt says which member is live,
// as GetProperty and VariantClear pair vt 8 with bstrVal.
struct PropVariant {
  std::uint16_t vt, r1, r2, r3;
  union {
    std::int16_t boolVal;
    UInt32 ulVal;
    UInt64 uhVal;
    wchar_t* bstrVal;
  };
};

// Builds a length-prefixed string: a UInt32 byte count without the terminator, then the text with
// its terminator, returning a pointer just past the count. With a 4-byte wchar_t, "secret" gives a
// count of 24 in a 32-byte block. Returns null when malloc fails.
wchar_t* AllocString(const wchar_t* text) {
  const std::size_t n = std::wcslen(text);
  auto* block = static_cast<char*>(std::malloc(sizeof(UInt32) + (n + 1) * sizeof(wchar_t)));
  if (block == nullptr) return nullptr;
  const UInt32 bytes = static_cast<UInt32>(n * sizeof(wchar_t));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* out = reinterpret_cast<wchar_t*>(block + sizeof(UInt32));
  std::wmemcpy(out, text, n + 1);
  return out;
}
// Steps back over the count to free the whole block, so it takes only pointers from AllocString or
// the exported SysAllocString; null is ignored.
void FreeString(wchar_t* text) {
  if (text != nullptr) std::free(reinterpret_cast<char*>(text) - sizeof(UInt32));
}

// Declaration order fixes the slot order of every derived table, destructor entries included;
// reordering or adding a virtual here moves each later slot the caller indexes.
struct IUnknownV {
  virtual HRESULT QueryInterface(const Guid* iid, void** out) = 0;
  virtual UInt32 AddRef() = 0;
  virtual UInt32 Release() = 0;
  virtual ~IUnknownV() {}
};
struct ISequentialInStreamV : IUnknownV {
  virtual HRESULT Read(void* data, UInt32 size, UInt32* processed) = 0;
};
struct IInStreamV : ISequentialInStreamV {
  virtual HRESULT Seek(std::int64_t offset, UInt32 origin, UInt64* position) = 0;
};
struct ISequentialOutStreamV : IUnknownV {
  virtual HRESULT Write(const void* data, UInt32 size, UInt32* processed) = 0;
};
struct IProgressV : IUnknownV {
  virtual HRESULT SetTotal(UInt64 total) = 0;
  virtual HRESULT SetCompleted(const UInt64* done) = 0;
};
struct IArchiveExtractCallbackV : IProgressV {
  virtual HRESULT GetStream(UInt32 index, ISequentialOutStreamV** stream, std::int32_t mode) = 0;
  virtual HRESULT PrepareOperation(std::int32_t mode) = 0;
  virtual HRESULT SetOperationResult(std::int32_t result) = 0;
};
struct ICryptoGetTextPasswordV : IUnknownV {
  virtual HRESULT CryptoGetTextPassword(wchar_t** password) = 0;
};
struct IArchiveOpenCallbackV : IUnknownV {
  virtual HRESULT SetTotal(const UInt64* files, const UInt64* bytes) = 0;
  virtual HRESULT SetCompleted(const UInt64* files, const UInt64* bytes) = 0;
};

// bytes is NUL-terminated; Extract writes strlen(bytes) bytes, so the terminator is never written.
struct Item {
  const wchar_t* path;
  const char* bytes;
};
constexpr Item kItems[] = {
    {L"a.txt", "alpha"}, {L"../evil.txt", "evil"}, {L"dir/b.txt", "beta"}};

// references_ starts at 1 for the pointer CreateObject hands out; Release deletes the object when
// the count reaches 0.
class Archive final : public IUnknownV {
 public:
  // Answers only the id CreateObject also requires, with an added reference; any other id leaves
  // out null and gives kNoInterface.
  HRESULT QueryInterface(const Guid* iid, void** out) override {
    *out = nullptr;
    if (IsInterface(iid, 0x06, 0x60)) {
      AddRef();
      *out = this;
      return kOk;
    }
    return kNoInterface;
  }
  UInt32 AddRef() override { return ++references_; }
  UInt32 Release() override {
    const UInt32 left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // The first Seek's position is taken as the size and the second returns to the start; one Read
  // must bring it all, and content is cut to what it reports. callback must not be null, since
  // SetCompleted is called on it even without a password.
  virtual HRESULT Open(IInStreamV* stream, const UInt64*, IArchiveOpenCallbackV* callback) {
    UInt64 size = 0;
    if (stream->Seek(0, 2, &size) != kOk || stream->Seek(0, 0, nullptr) != kOk) return kFail;
    std::string content(static_cast<std::size_t>(size), '\0');
    UInt32 read = 0;
    if (size > 0 && stream->Read(content.data(), static_cast<UInt32>(size), &read) != kOk) {
      return kFail;
    }
    content.resize(read);
    if (content.rfind("FAKE7Z", 0) != 0) return kFalse;
    // The password interface's reference is released right after its one call, and the returned
    // string is freed with FreeString, so the caller must allocate it in AllocString's layout.
    if (content.rfind("FAKE7Z-PW", 0) == 0) {
      void* p = nullptr;
      if (callback->QueryInterface(&kPasswordId, &p) != kOk) return kFalse;
      // Cast through IUnknownV because QueryInterface returns the base-class address.
      auto* password = static_cast<ICryptoGetTextPasswordV*>(static_cast<IUnknownV*>(p));
      wchar_t* text = nullptr;
      const HRESULT hr = password->CryptoGetTextPassword(&text);
      password->Release();
      const bool right = hr == kOk && text != nullptr && std::wcscmp(text, L"secret") == 0;
      FreeString(text);
      if (!right) return kFalse;
    }
    return callback->SetCompleted(nullptr, nullptr);
  }
  virtual HRESULT Close() { return kOk; }
  virtual HRESULT GetNumberOfItems(UInt32* count) {
    *count = 3;
    return kOk;
  }
  // vt and the full 8-byte union are cleared first, so an id not handled below comes back as vt 0
  // with a zero value.
  virtual HRESULT GetProperty(UInt32 index, UInt32 id, PropVariant* value) {
    if (index >= 3) return kFail;
    value->vt = 0;
    value->uhVal = 0;
    if (id == 3) {
      value->vt = 8;
      value->bstrVal = AllocString(kItems[index].path);
    } else if (id == 6) {
      value->vt = 11;
      value->boolVal = 0;
    } else if (id == 9) {
      value->vt = 19;
      value->ulVal = 0x20;
    }
    return kOk;
  }
  // The index list and count are ignored: each call walks all three items through GetStream,
  // PrepareOperation, an optional Write and SetOperationResult, and the first non-kOk callback
  // answer ends it with kFail.
  virtual HRESULT Extract(const UInt32*, UInt32, std::int32_t test,
                          IArchiveExtractCallbackV* callback) {
    // 13 is the items' total length: 5 for "alpha", 4 for "evil", 4 for "beta".
    if (callback->SetTotal(13) != kOk) return kFail;
    for (UInt32 i = 0; i < 3; ++i) {
      ISequentialOutStreamV* out = nullptr;
      if (callback->GetStream(i, &out, test ? 1 : 0) != kOk) return kFail;
      if (callback->PrepareOperation(test ? 1 : 0) != kOk) return kFail;
      // A null stream skips the write but still reports the item's result, so the callback may
      // decline single items.
      if (out != nullptr) {
        UInt32 written = 0;
        const HRESULT hr = out->Write(kItems[i].bytes,
                                      static_cast<UInt32>(std::strlen(kItems[i].bytes)), &written);
        out->Release();
        if (hr != kOk) return kFail;
      }
      if (callback->SetOperationResult(0) != kOk) return kFail;
    }
    return kOk;
  }

 private:
  // Its d4[3] and d4[5] bytes are what IsInterface checks in Open.
  static constexpr Guid kPasswordId{0x23170F69u, 0x40C1, 0x278A, {0, 0, 0, 0x05, 0, 0x10, 0, 0}};
  UInt32 references_ = 1;
};

}  // namespace old_layout

using namespace old_layout;

// Of the class id only d4[5] is checked. The new object's one reference belongs to the caller; a
// failed allocation gives kFail with out null.
FAKE_EXPORT HRESULT CreateObject(const Guid* clsid, const Guid* iid, void** out) {
  *out = nullptr;
  if (clsid->d4[5] != 0x07 || !IsInterface(iid, 0x06, 0x60)) return kNoInterface;
  *out = static_cast<IUnknownV*>(new (std::nothrow) Archive);
  return *out == nullptr ? kFail : kOk;
}
FAKE_EXPORT wchar_t* SysAllocString(const wchar_t* text) { return AllocString(text); }
FAKE_EXPORT void SysFreeString(wchar_t* text) { FreeString(text); }
// Frees only a string (vt 8), then marks the value empty; other union contents are left as they
// were.
FAKE_EXPORT HRESULT VariantClear(PropVariant* value) {
  if (value->vt == 8) FreeString(value->bstrVal);
  value->vt = 0;
  return kOk;
}
