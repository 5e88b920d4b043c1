// The binary interface of the 7-Zip library as this library calls it: the
// COM-style interfaces, their ids, PROPVARIANT and the numbers the archive
// handler speaks in. Interfaces are tables of function pointers reached
// through the object's first word, so that one build can talk to both
// layouts of the interfaces' base: COM's IUnknown (QueryInterface, AddRef,
// Release), and the older Linux builds' one with a virtual destructor, two
// more slots after Release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace ovsetup::lsp::sevenzip {

// The interfaces are STDMETHODCALLTYPE: __stdcall on 32-bit Windows (and
// ignored on 64-bit), the platform's plain convention elsewhere.
#if defined(_WIN32)
#define OVSETUP_SZ_CALL __stdcall
#else
#define OVSETUP_SZ_CALL
#endif

using HRESULT = std::int32_t;
using UInt32 = std::uint32_t;
using Int32 = std::int32_t;
using UInt64 = std::uint64_t;
using Int64 = std::int64_t;
using PROPID = std::uint32_t;
using VARTYPE = std::uint16_t;

// The library's wide character: wchar_t, 2 bytes on Windows and 4 on Linux,
// where each one holds one UTF-16 unit (surrogates stay separate).
using SzChar = wchar_t;
// A BSTR: SzChar text after a 4-byte length prefix, made and freed by the
// allocator of the side that owns it.
using BSTR = SzChar*;

inline constexpr HRESULT kSOk = 0;
inline constexpr HRESULT kSFalse = 1;
inline constexpr HRESULT kENotImpl = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT kENoInterface = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT kEAbort = static_cast<HRESULT>(0x80004004u);
inline constexpr HRESULT kEFail = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT kEOutOfMemory = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057u);

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2;
  std::uint16_t data3;
  std::uint8_t data4[8];
};
static_assert(sizeof(Guid) == 16);

inline bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i) {
    if (a.data4[i] != b.data4[i]) return false;
  }
  return true;
}

// {23170F69-40C1-278A-0000-00GG00SS0000}: interface SS of group GG.
constexpr Guid InterfaceId(std::uint8_t group, std::uint8_t id) {
  return Guid{0x23170F69u, 0x40C1, 0x278A, {0x00, 0x00, 0x00, group, 0x00, id, 0x00, 0x00}};
}
inline constexpr Guid kIidIUnknown{
    0x00000000u, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr Guid kIidISequentialInStream = InterfaceId(0x03, 0x01);
inline constexpr Guid kIidISequentialOutStream = InterfaceId(0x03, 0x02);
inline constexpr Guid kIidIInStream = InterfaceId(0x03, 0x03);
inline constexpr Guid kIidIProgress = InterfaceId(0x00, 0x05);
inline constexpr Guid kIidICryptoGetTextPassword = InterfaceId(0x05, 0x10);
inline constexpr Guid kIidIArchiveOpenCallback = InterfaceId(0x06, 0x10);
inline constexpr Guid kIidIArchiveExtractCallback = InterfaceId(0x06, 0x20);
inline constexpr Guid kIidIInArchive = InterfaceId(0x06, 0x60);

// {23170F69-40C1-278A-1000-000110FF0000}: the handler of format FF.
constexpr Guid FormatClassId(std::uint8_t format) {
  return Guid{0x23170F69u, 0x40C1, 0x278A, {0x10, 0x00, 0x00, 0x01, 0x10, format, 0x00, 0x00}};
}
inline constexpr Guid kClsid7z = FormatClassId(0x07);

// PROPVARIANT: 16 bytes on every platform.
inline constexpr VARTYPE kVtEmpty = 0;
inline constexpr VARTYPE kVtBstr = 8;
inline constexpr VARTYPE kVtBool = 11;
inline constexpr VARTYPE kVtUi1 = 17;
inline constexpr VARTYPE kVtUi2 = 18;
inline constexpr VARTYPE kVtUi4 = 19;
inline constexpr VARTYPE kVtUi8 = 21;
inline constexpr VARTYPE kVtFiletime = 64;

struct PropVariant {
  VARTYPE vt = kVtEmpty;
  std::uint16_t reserved1 = 0;
  std::uint16_t reserved2 = 0;
  std::uint16_t reserved3 = 0;
  union {
    std::int16_t boolVal;  // true is -1
    std::uint8_t bVal;
    std::uint16_t uiVal;
    UInt32 ulVal;
    UInt64 uhVal;
    BSTR bstrVal;
    std::uint32_t filetime[2];
  };
  PropVariant() : uhVal(0) {}
};
static_assert(sizeof(PropVariant) == 16);

// Item properties (kpid*).
inline constexpr PROPID kpidPath = 3;
inline constexpr PROPID kpidIsDir = 6;
inline constexpr PROPID kpidSize = 7;
inline constexpr PROPID kpidAttrib = 9;
inline constexpr PROPID kpidMTime = 12;
inline constexpr PROPID kpidEncrypted = 15;

// Module properties of GetModuleProp.
inline constexpr PROPID kModulePropInterfaceType = 0;
inline constexpr PROPID kModulePropVersion = 1;

// Attributes: the Windows bits in the low word; with 0x8000 set, the Unix
// mode in the high word.
inline constexpr UInt32 kAttribUnixExtension = 0x8000;
inline constexpr UInt32 kAttribReparsePoint = 0x400;
inline constexpr UInt32 kUnixFileTypeMask = 0170000;
inline constexpr UInt32 kUnixSymbolicLink = 0120000;

// Ask modes of GetStream and PrepareOperation.
inline constexpr Int32 kAskExtract = 0;
inline constexpr Int32 kAskTest = 1;
inline constexpr Int32 kAskSkip = 2;

// Operation results of SetOperationResult.
inline constexpr Int32 kOpResultOk = 0;
inline constexpr Int32 kOpResultUnsupportedMethod = 1;
inline constexpr Int32 kOpResultDataError = 2;
inline constexpr Int32 kOpResultCrcError = 3;
inline constexpr Int32 kOpResultWrongPassword = 9;

// An interface pointer: the object's first word points to its table.
struct Object {
  void* const* table;
};

// Methods by their place after the base's slots: 3 for COM's IUnknown, 5
// when the base has the virtual destructor.
namespace slot {
// ISequentialInStream, then IInStream
inline constexpr int kRead = 0;
inline constexpr int kSeek = 1;
// ISequentialOutStream
inline constexpr int kWrite = 0;
// IProgress, then IArchiveExtractCallback
inline constexpr int kSetTotal = 0;
inline constexpr int kSetCompleted = 1;
inline constexpr int kGetStream = 2;
inline constexpr int kPrepareOperation = 3;
inline constexpr int kSetOperationResult = 4;
// ICryptoGetTextPassword
inline constexpr int kCryptoGetTextPassword = 0;
// IArchiveOpenCallback: SetTotal 0, SetCompleted 1, as IProgress.
// IInArchive
inline constexpr int kOpen = 0;
inline constexpr int kClose = 1;
inline constexpr int kGetNumberOfItems = 2;
inline constexpr int kGetProperty = 3;
inline constexpr int kExtract = 4;
}  // namespace slot

// The base's own methods, always first.
using QueryInterfaceFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, const Guid* iid, void** out);
using AddRefFn = UInt32(OVSETUP_SZ_CALL*)(Object* self);
using ReleaseFn = UInt32(OVSETUP_SZ_CALL*)(Object* self);
// The destructor slots of the older base (never called across the boundary).
using DestructorFn = void (*)(Object* self);

// ISequentialInStream / IInStream
using ReadFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, void* data, UInt32 size, UInt32* processed);
using SeekFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, Int64 offset, UInt32 origin,
                                         UInt64* position);
// ISequentialOutStream
using WriteFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, const void* data, UInt32 size,
                                          UInt32* processed);
// IProgress
using ProgressSetTotalFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, UInt64 total);
using ProgressSetCompletedFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, const UInt64* done);
// IArchiveExtractCallback
using GetStreamFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, UInt32 index, Object** stream,
                                              Int32 ask_mode);
using PrepareOperationFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, Int32 ask_mode);
using SetOperationResultFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, Int32 result);
// ICryptoGetTextPassword
using CryptoGetTextPasswordFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, BSTR* password);
// IArchiveOpenCallback
using OpenSetTotalFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, const UInt64* files,
                                                 const UInt64* bytes);
using OpenSetCompletedFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, const UInt64* files,
                                                     const UInt64* bytes);
// IInArchive
using OpenFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, Object* stream,
                                         const UInt64* max_check_start, Object* callback);
using CloseFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self);
using GetNumberOfItemsFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, UInt32* count);
using GetPropertyFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, UInt32 index, PROPID id,
                                                PropVariant* value);
using ExtractFn = HRESULT(OVSETUP_SZ_CALL*)(Object* self, const UInt32* indices, UInt32 count,
                                            Int32 test, Object* callback);

// The library's exports.
using CreateObjectFn = HRESULT(OVSETUP_SZ_CALL*)(const Guid* clsid, const Guid* iid, void** out);
using GetModulePropFn = HRESULT(OVSETUP_SZ_CALL*)(PROPID id, PropVariant* value);
// oleaut32's (or the library's own) string and variant calls.
using SysAllocStringFn = BSTR(OVSETUP_SZ_CALL*)(const SzChar* text);
using SysFreeStringFn = void(OVSETUP_SZ_CALL*)(BSTR text);
using VariantClearFn = HRESULT(OVSETUP_SZ_CALL*)(PropVariant* value);

// Text between UTF-16 and the library's characters.
inline std::basic_string<SzChar> ToSz(std::u16string_view text) {
  return std::basic_string<SzChar>(text.begin(), text.end());
}
inline std::u16string FromSz(const SzChar* text) {
  std::u16string out;
  if (text == nullptr) return out;
  for (; *text != 0; ++text) out.push_back(static_cast<char16_t>(*text));
  return out;
}

}  // namespace ovsetup::lsp::sevenzip
