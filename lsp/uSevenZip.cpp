#include "lsp/uSevenZip.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <set>

#include "lsp/seven_zip_abi.h"
#include "platform/win_error.h"

namespace ovsetup::lsp {

namespace sz = sevenzip;
using platform::WinError;

namespace {

constexpr char kLoadFailure[] =
    "Could not load CreateObject function from 7za-ov.dll\r\nPerhaps 7za-ov.dll not found";

// ---------------------------------------------------------------------------
// Entry names

bool IsSeparator(char16_t c) { return c == u'/' || c == u'\\'; }

bool ForbiddenInName(char16_t c) {
  return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' ||
         c == u'?' || c == u'*';
}

char16_t AsciiUpper(char16_t c) { return c >= u'a' && c <= u'z' ? c - u'a' + u'A' : c; }

// CON, PRN, AUX, NUL, COM1-9, LPT1-9, alone or before an extension (and
// before trailing blanks): Windows opens the device instead of a file.
bool IsDeviceName(std::u16string_view part) {
  std::size_t end = part.find(u'.');
  if (end == std::u16string_view::npos) end = part.size();
  std::u16string_view stem = part.substr(0, end);
  while (!stem.empty() && stem.back() == u' ') stem.remove_suffix(1);
  std::u16string upper;
  for (char16_t c : stem) upper.push_back(AsciiUpper(c));
  if (upper == u"CON" || upper == u"PRN" || upper == u"AUX" || upper == u"NUL" ||
      upper == u"CONIN$" || upper == u"CONOUT$") {
    return true;
  }
  if (upper.size() == 4 && (upper.compare(0, 3, u"COM") == 0 || upper.compare(0, 3, u"LPT") == 0)) {
    const char16_t d = upper[3];
    // Windows counts the superscript digits as port numbers too.
    return (d >= u'1' && d <= u'9') || d == 0xB9 || d == 0xB2 || d == 0xB3;
  }
  return false;
}

}  // namespace

EntryNameCheck CheckEntryName(std::u16string_view name) {
  EntryNameCheck check;
  if (name.empty()) {
    check.reason = "it has no name";
    return check;
  }
  // No Windows path is longer, whatever the calls that take it.
  if (name.size() > kMaxEntryName) {
    check.reason = "its name is too long";
    return check;
  }
  if (IsSeparator(name.front())) {
    check.reason = "it is an absolute path";
    return check;
  }
  std::u16string relative;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::u16string_view part = name.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == u".") continue;
    for (char16_t c : part) {
      if (c == u':') {
        check.reason = "it names a drive or a stream";
        return check;
      }
      if (ForbiddenInName(c)) {
        check.reason = "it holds a character Windows does not allow in names";
        return check;
      }
    }
    // Windows drops a name's trailing dots and blanks, so "..", ". ." and
    // "..." all climb or vanish: none of them is a name of its own.
    if (std::all_of(part.begin(), part.end(), [](char16_t c) { return c == u'.' || c == u' '; })) {
      check.reason = part == u".." ? "it names a parent folder" : "a part of it is dots and blanks alone";
      return check;
    }
    if (IsDeviceName(part)) {
      check.reason = "it names a device";
      return check;
    }
    if (!relative.empty()) relative.push_back(u'\\');
    relative.append(part);
  }
  if (relative.empty()) {
    check.reason = "it has no name";
    return check;
  }
  check.accepted = true;
  check.relative = std::move(relative);
  return check;
}

// ---------------------------------------------------------------------------
// The loaded library

struct SevenZipLibrary {
  platform::Modules& modules;
  platform::ModuleHandle module = 0;
  platform::ModuleHandle oleaut = 0;
  sz::CreateObjectFn create_object = nullptr;
  sz::SysAllocStringFn sys_alloc_string = nullptr;
  sz::SysFreeStringFn sys_free_string = nullptr;
  sz::VariantClearFn variant_clear = nullptr;
  // Slots of the interfaces' base: 3 (COM's IUnknown) or 5 (with the
  // virtual destructor of the older Linux builds).
  int base_slots = 3;

  explicit SevenZipLibrary(platform::Modules& m) : modules(m) {}
  ~SevenZipLibrary() {
    if (oleaut != 0) (void)modules.FreeLibrary(oleaut);
    if (module != 0) (void)modules.FreeLibrary(module);
  }

  template <typename Fn>
  Fn Entry(platform::ModuleHandle from, std::string_view name) {
    WinError error = platform::kErrorSuccess;
    return reinterpret_cast<Fn>(modules.GetProcAddress(from, name, &error));
  }

  template <typename Fn>
  Fn Method(sz::Object* object, int slot) const {
    return reinterpret_cast<Fn>(object->table[base_slots + slot]);
  }
  void Release(sz::Object* object) const {
    reinterpret_cast<sz::ReleaseFn>(object->table[2])(object);
  }
  void Clear(sz::PropVariant* value) const {
    if (variant_clear != nullptr) {
      (void)variant_clear(value);
    } else if (value->vt == sz::kVtBstr && sys_free_string != nullptr) {
      sys_free_string(value->bstrVal);
    }
    value->vt = sz::kVtEmpty;
    value->uhVal = 0;
  }
};

namespace {

// ---------------------------------------------------------------------------
// Our objects as the library sees them: a table of function pointers built
// for the base's layout, then the object's own state. The library keeps
// references only while the calls that handed them over run (and the
// archive until it is released), and every object here outlives the
// archive, so the counts are kept for form and nothing is freed by them.

template <typename Self>
struct ComObject {
  sz::Object object;  // first: the library's pointer is to this word
  std::atomic<sz::UInt32> references{1};

  static Self* From(sz::Object* o) {
    return static_cast<Self*>(reinterpret_cast<ComObject*>(o));
  }
  static sz::UInt32 OVSETUP_SZ_CALL AddRef(sz::Object* o) { return ++From(o)->references; }
  static sz::UInt32 OVSETUP_SZ_CALL Release(sz::Object* o) { return --From(o)->references; }
  sz::Object* Interface() { return &object; }
};

// A table: the base's slots, then `methods` in order.
class Table {
 public:
  Table(bool virtual_destructor, sz::QueryInterfaceFn query, sz::AddRefFn add_ref,
        sz::ReleaseFn release, std::initializer_list<void*> methods) {
    slots_.push_back(reinterpret_cast<void*>(query));
    slots_.push_back(reinterpret_cast<void*>(add_ref));
    slots_.push_back(reinterpret_cast<void*>(release));
    if (virtual_destructor) {
      // The destructor's two slots: nothing calls them across the boundary.
      const sz::DestructorFn noop = [](sz::Object*) {};
      slots_.push_back(reinterpret_cast<void*>(noop));
      slots_.push_back(reinterpret_cast<void*>(noop));
    }
    slots_.insert(slots_.end(), methods.begin(), methods.end());
  }
  void* const* data() const { return slots_.data(); }

 private:
  std::vector<void*> slots_;
};

template <typename Fn>
void* Slot(Fn fn) {
  return reinterpret_cast<void*>(fn);
}

// Every call our objects make to the files goes through one lock: the
// library may call back on its own threads, and the Files facility is not
// made for several threads at once. The calls come one after another (7z.so
// 26.02 makes them all on the extracting thread, even for a solid LZMA2
// archive), so the lock is hardly ever contended and spinning is cheaper
// than anything else the 32-bit build has (no std::mutex there).
class FilesLock {
 public:
  void lock() {
    while (taken_.test_and_set(std::memory_order_acquire)) {
    }
  }
  void unlock() { taken_.clear(std::memory_order_release); }

 private:
  std::atomic_flag taken_ = ATOMIC_FLAG_INIT;
};

class Locked {
 public:
  explicit Locked(FilesLock& lock) : lock_(lock) { lock_.lock(); }
  ~Locked() { lock_.unlock(); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  FilesLock& lock_;
};

struct Shared {
  platform::Platform& os;
  FilesLock files;
};

// The archive file as an IInStream.
struct InStream : ComObject<InStream> {
  Shared* shared = nullptr;
  platform::FileHandle file = 0;

  static sz::HRESULT OVSETUP_SZ_CALL Query(sz::Object* o, const sz::Guid* iid, void** out) {
    *out = nullptr;
    if (*iid == sz::kIidIUnknown || *iid == sz::kIidISequentialInStream ||
        *iid == sz::kIidIInStream) {
      AddRef(o);
      *out = o;
      return sz::kSOk;
    }
    return sz::kENoInterface;
  }
  static sz::HRESULT OVSETUP_SZ_CALL Read(sz::Object* o, void* data, sz::UInt32 size,
                                          sz::UInt32* processed) {
    InStream* self = From(o);
    if (processed != nullptr) *processed = 0;
    Locked lock(self->shared->files);
    std::uint32_t read = 0;
    if (self->shared->os.Fs().Read(self->file, data, size, &read) != platform::kErrorSuccess) {
      return sz::kEFail;
    }
    if (processed != nullptr) *processed = read;
    return sz::kSOk;
  }
  static sz::HRESULT OVSETUP_SZ_CALL Seek(sz::Object* o, sz::Int64 offset, sz::UInt32 origin,
                                          sz::UInt64* position) {
    InStream* self = From(o);
    if (origin > 2) return sz::kEInvalidArg;
    Locked lock(self->shared->files);
    std::uint64_t at = 0;
    // The origins are the same numbers as FILE_BEGIN, FILE_CURRENT, FILE_END.
    if (self->shared->os.Fs().Seek(self->file, offset, origin, &at) != platform::kErrorSuccess) {
      return sz::kEFail;
    }
    if (position != nullptr) *position = at;
    return sz::kSOk;
  }
  static const Table& TableFor(bool virtual_destructor) {
    static const Table with(true, Query, AddRef, Release, {Slot(Read), Slot(Seek)});
    static const Table without(false, Query, AddRef, Release, {Slot(Read), Slot(Seek)});
    return virtual_destructor ? with : without;
  }
};

// The password, for the open callback (encrypted headers) and the extract
// callback (encrypted data). It may be asked several times.
struct Password : ComObject<Password> {
  SevenZipLibrary* library = nullptr;
  std::basic_string<sz::SzChar> text;

  static sz::HRESULT OVSETUP_SZ_CALL Query(sz::Object* o, const sz::Guid* iid, void** out) {
    *out = nullptr;
    if (*iid == sz::kIidIUnknown || *iid == sz::kIidICryptoGetTextPassword) {
      AddRef(o);
      *out = o;
      return sz::kSOk;
    }
    return sz::kENoInterface;
  }
  static sz::HRESULT OVSETUP_SZ_CALL Get(sz::Object* o, sz::BSTR* password) {
    Password* self = From(o);
    *password = self->library->sys_alloc_string(self->text.c_str());
    return *password == nullptr ? sz::kEOutOfMemory : sz::kSOk;
  }
  static const Table& TableFor(bool virtual_destructor) {
    static const Table with(true, Query, AddRef, Release, {Slot(Get)});
    static const Table without(false, Query, AddRef, Release, {Slot(Get)});
    return virtual_destructor ? with : without;
  }
};

// Answers the password when the archive's headers are encrypted.
struct OpenCallback : ComObject<OpenCallback> {
  Password* password = nullptr;

  static sz::HRESULT OVSETUP_SZ_CALL Query(sz::Object* o, const sz::Guid* iid, void** out) {
    *out = nullptr;
    if (*iid == sz::kIidIUnknown || *iid == sz::kIidIArchiveOpenCallback) {
      AddRef(o);
      *out = o;
      return sz::kSOk;
    }
    if (*iid == sz::kIidICryptoGetTextPassword) {
      sz::Object* p = From(o)->password->Interface();
      Password::AddRef(p);
      *out = p;
      return sz::kSOk;
    }
    return sz::kENoInterface;
  }
  static sz::HRESULT OVSETUP_SZ_CALL SetTotal(sz::Object*, const sz::UInt64*, const sz::UInt64*) {
    return sz::kSOk;
  }
  static sz::HRESULT OVSETUP_SZ_CALL SetCompleted(sz::Object*, const sz::UInt64*,
                                                  const sz::UInt64*) {
    return sz::kSOk;
  }
  static const Table& TableFor(bool virtual_destructor) {
    static const Table with(true, Query, AddRef, Release, {Slot(SetTotal), Slot(SetCompleted)});
    static const Table without(false, Query, AddRef, Release,
                               {Slot(SetTotal), Slot(SetCompleted)});
    return virtual_destructor ? with : without;
  }
};

struct ExtractCallback;

// The item being written, as an ISequentialOutStream. Bytes are gathered
// into large writes; a write that fails marks the item failed and the rest
// of its bytes are taken and dropped, so that the archive's other items go
// on.
struct OutStream : ComObject<OutStream> {
  ExtractCallback* owner = nullptr;

  static sz::HRESULT OVSETUP_SZ_CALL Query(sz::Object* o, const sz::Guid* iid, void** out) {
    *out = nullptr;
    if (*iid == sz::kIidIUnknown || *iid == sz::kIidISequentialOutStream) {
      AddRef(o);
      *out = o;
      return sz::kSOk;
    }
    return sz::kENoInterface;
  }
  static sz::HRESULT OVSETUP_SZ_CALL Write(sz::Object* o, const void* data, sz::UInt32 size,
                                           sz::UInt32* processed);
  static const Table& TableFor(bool virtual_destructor) {
    static const Table with(true, Query, AddRef, Release, {Slot(Write)});
    static const Table without(false, Query, AddRef, Release, {Slot(Write)});
    return virtual_destructor ? with : without;
  }
};

const char* ResultText(sz::Int32 result) {
  switch (result) {
    case sz::kOpResultUnsupportedMethod: return "an unsupported method";
    case sz::kOpResultDataError: return "a data error (damaged, or a wrong password)";
    case sz::kOpResultCrcError: return "a CRC error (damaged, or a wrong password)";
    case sz::kOpResultWrongPassword: return "a wrong password";
    default: return "an error of the archive";
  }
}

// Drives one extraction: names each item's place, writes files through a
// temporary name beside it, and moves them over their targets only when
// the library says the item came out whole.
struct ExtractCallback : ComObject<ExtractCallback> {
  static constexpr std::size_t kBufferSize = 1u << 20;

  Shared* shared = nullptr;
  SevenZipLibrary* library = nullptr;
  sz::Object* archive = nullptr;
  Password* password = nullptr;
  OutStream out;
  std::string archive_name;
  std::string base;  // the base folder without a trailing backslash
  bool overwrite = false;
  bool test = false;
  SevenZipResult result;

  // The item between GetStream and SetOperationResult.
  struct Item {
    bool active = false;   // being written
    bool settled = false;  // written, refused, kept or failed at GetStream
    bool writing = false;  // a temporary file is open
    bool write_failed = false;
    std::string shown;   // its name for the debug output
    std::string target;
    std::string temp;
    bool existed = false;
    platform::UniqueFile file;
  } item;
  std::unique_ptr<char[]> buffer{new char[kBufferSize]};
  std::size_t buffered = 0;
  std::set<std::string> folders;  // made or found during this extraction

  platform::Files& Fs() { return shared->os.Fs(); }
  void Log(const std::string& line) { shared->os.Debug().Write(line); }

  static sz::HRESULT OVSETUP_SZ_CALL Query(sz::Object* o, const sz::Guid* iid, void** out) {
    *out = nullptr;
    if (*iid == sz::kIidIUnknown || *iid == sz::kIidIProgress ||
        *iid == sz::kIidIArchiveExtractCallback) {
      AddRef(o);
      *out = o;
      return sz::kSOk;
    }
    if (*iid == sz::kIidICryptoGetTextPassword) {
      sz::Object* p = From(o)->password->Interface();
      Password::AddRef(p);
      *out = p;
      return sz::kSOk;
    }
    return sz::kENoInterface;
  }
  static sz::HRESULT OVSETUP_SZ_CALL SetTotal(sz::Object*, sz::UInt64) { return sz::kSOk; }
  static sz::HRESULT OVSETUP_SZ_CALL SetCompleted(sz::Object*, const sz::UInt64*) {
    return sz::kSOk;
  }
  static sz::HRESULT OVSETUP_SZ_CALL PrepareOperation(sz::Object*, sz::Int32) { return sz::kSOk; }

  static sz::HRESULT OVSETUP_SZ_CALL GetStream(sz::Object* o, sz::UInt32 index,
                                               sz::Object** stream, sz::Int32 ask_mode) {
    *stream = nullptr;
    ExtractCallback* self = From(o);
    try {
      Locked lock(self->shared->files);
      return self->Open(index, stream, ask_mode);
    } catch (...) {
      return sz::kEOutOfMemory;
    }
  }
  static sz::HRESULT OVSETUP_SZ_CALL SetOperationResult(sz::Object* o, sz::Int32 op_result) {
    ExtractCallback* self = From(o);
    try {
      Locked lock(self->shared->files);
      self->Finish(op_result);
      return sz::kSOk;
    } catch (...) {
      return sz::kEOutOfMemory;
    }
  }

  static const Table& TableFor(bool virtual_destructor) {
    static const Table with(true, Query, AddRef, Release,
                            {Slot(SetTotal), Slot(SetCompleted), Slot(GetStream),
                             Slot(PrepareOperation), Slot(SetOperationResult)});
    static const Table without(false, Query, AddRef, Release,
                               {Slot(SetTotal), Slot(SetCompleted), Slot(GetStream),
                                Slot(PrepareOperation), Slot(SetOperationResult)});
    return virtual_destructor ? with : without;
  }

  // An item property, cleared after `use` has seen it.
  template <typename Use>
  bool Property(sz::UInt32 index, sz::PROPID id, Use use) {
    sz::PropVariant value;
    const sz::HRESULT hr =
        library->Method<sz::GetPropertyFn>(archive, sz::slot::kGetProperty)(archive, index, id,
                                                                             &value);
    if (hr != sz::kSOk) return false;
    use(value);
    library->Clear(&value);
    return true;
  }

  std::string Shown(const std::u16string& name) {
    std::string text;
    if (shared->os.Loc().WideCharToMultiByte(platform::kCpAcp, name, &text) !=
        platform::kErrorSuccess) {
      text = "?";
    }
    return text;
  }

  // Makes `folder` and the folders between it and the base, from the top
  // down; stops at the first that cannot be made.
  WinError MakeFolders(const std::string& folder) {
    if (folder.size() <= base.size() || folders.count(folder) != 0) return platform::kErrorSuccess;
    for (std::size_t at = base.size(); at != std::string::npos;) {
      at = folder.find('\\', at + 1);
      const std::string prefix = folder.substr(0, at);
      if (folders.count(prefix) != 0) continue;
      std::uint32_t attributes = platform::kInvalidFileAttributes;
      if (Fs().Attributes(prefix, &attributes) == platform::kErrorSuccess) {
        if ((attributes & platform::kFileAttributeDirectory) == 0) return platform::kErrorDirectory;
      } else if (WinError e = Fs().MakeDirectory(prefix);
                 e != platform::kErrorSuccess && e != platform::kErrorAlreadyExists) {
        return e;
      }
      folders.insert(prefix);
    }
    return platform::kErrorSuccess;
  }

  void Refuse(const std::string& shown, const char* why) {
    ++result.refused;
    Log("Un7zip: refused \"" + shown + "\" in " + archive_name + ": " + why);
  }
  void Fail(const std::string& shown, const std::string& why) {
    ++result.failed;
    Log("Un7zip: could not extract \"" + shown + "\" from " + archive_name + ": " + why);
  }

  sz::HRESULT Open(sz::UInt32 index, sz::Object** stream, sz::Int32 ask_mode) {
    if (item.active) Abandon();  // no result came for the one before
    item = Item{};

    std::u16string name;
    bool is_dir = false;
    sz::UInt32 attributes = 0;
    bool read = Property(index, sz::kpidPath, [&](const sz::PropVariant& v) {
      if (v.vt == sz::kVtBstr) name = sz::FromSz(v.bstrVal);
    });
    const std::string shown = Shown(name);
    item.shown = shown;
    // In a test run, and for items the library only checks (it asks so for
    // those it already knows it cannot decode), the result tells.
    if (ask_mode != sz::kAskExtract) return sz::kSOk;
    item.settled = true;

    read = read && Property(index, sz::kpidIsDir, [&](const sz::PropVariant& v) {
      is_dir = v.vt == sz::kVtBool && v.boolVal != 0;
    });
    read = read && Property(index, sz::kpidAttrib, [&](const sz::PropVariant& v) {
      if (v.vt == sz::kVtUi4) attributes = v.ulVal;
    });
    if (!read) {
      Fail(shown, "the library could not tell its name and kind");
      return sz::kSOk;
    }
    const bool unix_link = (attributes & sz::kAttribUnixExtension) != 0 &&
                           ((attributes >> 16) & sz::kUnixFileTypeMask) == sz::kUnixSymbolicLink;
    if (unix_link || (attributes & sz::kAttribReparsePoint) != 0) {
      Refuse(shown, "it is a link");
      return sz::kSOk;
    }
    const EntryNameCheck check = CheckEntryName(name);
    if (!check.accepted) {
      Refuse(shown, check.reason);
      return sz::kSOk;
    }
    // The name as the ANSI calls will see it must be the very name checked:
    // a character the code page maps to a look-alike ("best fit" turning a
    // full-width solidus into "\") would otherwise slip past the check.
    std::string relative;
    std::u16string back;
    if (shared->os.Loc().WideCharToMultiByte(platform::kCpAcp, check.relative, &relative) !=
            platform::kErrorSuccess ||
        shared->os.Loc().MultiByteToWideChar(platform::kCpAcp, relative, &back) !=
            platform::kErrorSuccess ||
        back != check.relative) {
      Refuse(shown, "the system's code page cannot hold its name");
      return sz::kSOk;
    }
    const std::string target = base + "\\" + relative;
    if (is_dir) {
      if (WinError e = MakeFolders(target)) {
        Fail(shown, platform::DescribeError(e));
      } else {
        ++result.extracted;
      }
      return sz::kSOk;
    }
    const std::size_t slash = target.rfind('\\');
    if (WinError e = MakeFolders(target.substr(0, slash))) {
      Fail(shown, platform::DescribeError(e));
      return sz::kSOk;
    }
    std::uint32_t existing = platform::kInvalidFileAttributes;
    const bool exists = Fs().Attributes(target, &existing) == platform::kErrorSuccess;
    if (exists && (existing & platform::kFileAttributeDirectory) != 0) {
      Fail(shown, "a folder of that name is in the way");
      return sz::kSOk;
    }
    if (exists && !overwrite) {
      ++result.kept;
      Log("Un7zip: kept the existing " + target);
      return sz::kSOk;
    }
    item.active = true;
    item.shown = shown;
    item.target = target;
    item.existed = exists;
    item.temp = target + ".~7z";
    // Whatever was left at the temporary name is stale (or a link someone
    // put there): its name is taken away and the file made anew.
    (void)Fs().Delete(item.temp);
    platform::UniqueFile file;
    if (WinError e = platform::OpenFile(Fs(), item.temp, platform::kGenericWrite, 0,
                                        platform::kCreateNew, &file)) {
      item.active = false;
      Fail(shown, platform::DescribeError(e));
      return sz::kSOk;
    }
    item.file = std::move(file);
    item.writing = true;
    buffered = 0;
    OutStream::AddRef(out.Interface());
    *stream = out.Interface();
    return sz::kSOk;
  }

  bool FlushBuffer() {
    std::size_t done = 0;
    while (done < buffered) {
      std::uint32_t written = 0;
      const WinError e = Fs().Write(item.file.get(), buffer.get() + done,
                                    static_cast<std::uint32_t>(buffered - done), &written);
      if (e != platform::kErrorSuccess || written == 0) {
        buffered = 0;
        return false;
      }
      done += written;
    }
    buffered = 0;
    return true;
  }

  bool WriteThrough(const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
      std::uint32_t written = 0;
      const WinError e = Fs().Write(item.file.get(), data + done,
                                    static_cast<std::uint32_t>(size - done), &written);
      if (e != platform::kErrorSuccess || written == 0) return false;
      done += written;
    }
    return true;
  }

  // The library hands over 1 MiB at a time when it can: such blocks go
  // straight to the file, smaller ones are gathered first.
  void Take(const void* data, std::size_t size) {
    if (!item.writing || item.write_failed) return;
    const char* bytes = static_cast<const char*>(data);
    if (buffered + size > kBufferSize && !FlushBuffer()) {
      item.write_failed = true;
      return;
    }
    if (buffered == 0 && size >= kBufferSize / 2) {
      if (!WriteThrough(bytes, size)) item.write_failed = true;
      return;
    }
    std::memcpy(buffer.get() + buffered, bytes, size);
    buffered += size;
    if (buffered == kBufferSize && !FlushBuffer()) item.write_failed = true;
  }

  // Drops the temporary file of an item that did not come out whole.
  void Abandon() {
    if (item.writing) {
      item.file.reset();
      (void)Fs().Delete(item.temp);
    }
    item = Item{};
    buffered = 0;
  }

  void Finish(sz::Int32 op_result) {
    if (item.settled && !item.active) return;
    if (!item.active) {
      if (op_result != sz::kOpResultOk) {
        Fail(item.shown, ResultText(op_result));
      } else if (test) {
        ++result.extracted;
      } else {
        ++result.failed;
        Log("Un7zip: \"" + item.shown + "\" in " + archive_name +
            " was checked, not extracted");
      }
      item = Item{};
      return;
    }
    if (op_result != sz::kOpResultOk) {
      const std::string shown = item.shown;
      Abandon();
      Fail(shown, ResultText(op_result));
      return;
    }
    WinError e = platform::kErrorSuccess;
    if (item.write_failed || !FlushBuffer()) e = platform::kErrorWriteFault;
    // A file that replaces another is on the disk before it takes the
    // name, so that the old one is never lost for an empty one.
    if (e == platform::kErrorSuccess && item.existed) e = Fs().Flush(item.file.get());
    if (e == platform::kErrorSuccess) e = item.file.Close();
    if (e == platform::kErrorSuccess) {
      e = Fs().Move(item.temp, item.target,
                    platform::kMoveFileReplaceExisting |
                        (item.existed ? platform::kMoveFileWriteThrough : 0));
    }
    if (e != platform::kErrorSuccess) {
      const std::string shown = item.shown;
      Abandon();
      Fail(shown, platform::DescribeError(e));
      return;
    }
    item = Item{};
    ++result.extracted;
  }
};

sz::HRESULT OVSETUP_SZ_CALL OutStream::Write(sz::Object* o, const void* data, sz::UInt32 size,
                                             sz::UInt32* processed) {
  ExtractCallback* owner = From(o)->owner;
  {
    Locked lock(owner->shared->files);
    owner->Take(data, size);
  }
  if (processed != nullptr) *processed = size;
  return sz::kSOk;
}

std::string Hex(sz::HRESULT hr) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text = "0x";
  for (int shift = 28; shift >= 0; shift -= 4) {
    text.push_back(kDigits[(static_cast<std::uint32_t>(hr) >> shift) & 0xF]);
  }
  return text;
}

}  // namespace

// ---------------------------------------------------------------------------

TSevenZip::TSevenZip(platform::Platform& os) : os_(os) {
  auto library = std::make_unique<SevenZipLibrary>(os.Mod());
  if (os.Mod().Load(kSevenZipLibraryName, &library->module) != platform::kErrorSuccess) {
    library->module = 0;
    throw ESevenZipFailure(kLoadFailure);
  }
  library->create_object = library->Entry<sz::CreateObjectFn>(library->module, "CreateObject");
  if (library->create_object == nullptr) throw ESevenZipFailure(kLoadFailure);

#if defined(_WIN32)
  // Windows builds speak COM's IUnknown.
  library->base_slots = 3;
#else
  // Builds for other systems before 7-Zip 23 have no GetModuleProp and put
  // a virtual destructor in the base; later ones say which they use.
  library->base_slots = 5;
  if (auto get_prop = library->Entry<sz::GetModulePropFn>(library->module, "GetModuleProp")) {
    sz::PropVariant value;
    if (get_prop(sz::kModulePropInterfaceType, &value) == sz::kSOk && value.vt == sz::kVtUi4 &&
        value.ulVal == 0) {
      library->base_slots = 3;
    }
  }
#endif

  // Strings go to the library in its own allocator's blocks: its exports
  // where it has them, else oleaut32's, which it uses on Windows.
  library->sys_alloc_string = library->Entry<sz::SysAllocStringFn>(library->module, "SysAllocString");
  library->sys_free_string = library->Entry<sz::SysFreeStringFn>(library->module, "SysFreeString");
  library->variant_clear = library->Entry<sz::VariantClearFn>(library->module, "VariantClear");
  if (library->sys_alloc_string == nullptr || library->sys_free_string == nullptr) {
    if (os.Mod().Load("oleaut32.dll", &library->oleaut) != platform::kErrorSuccess) {
      library->oleaut = 0;
      throw ESevenZipFailure("Could not load oleaut32.dll for 7za-ov.dll");
    }
    library->sys_alloc_string = library->Entry<sz::SysAllocStringFn>(library->oleaut, "SysAllocString");
    library->sys_free_string = library->Entry<sz::SysFreeStringFn>(library->oleaut, "SysFreeString");
    library->variant_clear = library->Entry<sz::VariantClearFn>(library->oleaut, "VariantClear");
    if (library->sys_alloc_string == nullptr || library->sys_free_string == nullptr) {
      throw ESevenZipFailure("Could not load SysAllocString from oleaut32.dll");
    }
  }
  library_ = library.release();
}

TSevenZip::~TSevenZip() { delete library_; }

SevenZipResult TSevenZip::Extract(bool test) {
  SevenZipLibrary& lib = *library_;
  const bool vd = lib.base_slots == 5;
  Shared shared{os_, {}};

  platform::UniqueFile file;
  if (WinError e = platform::OpenFile(os_.Fs(), archive_, platform::kGenericRead,
                                      platform::kFileShareRead, platform::kOpenExisting, &file)) {
    throw ESevenZipFailure("Cannot open the archive " + archive_ + ": " +
                           platform::DescribeError(e));
  }

  // Our objects outlive the archive, which holds references to them until
  // it is released.
  Password password;
  password.object.table = Password::TableFor(vd).data();
  password.library = library_;
  password.text = sz::ToSz(password_);
  InStream in;
  in.object.table = InStream::TableFor(vd).data();
  in.shared = &shared;
  in.file = file.get();
  OpenCallback open_callback;
  open_callback.object.table = OpenCallback::TableFor(vd).data();
  open_callback.password = &password;
  ExtractCallback callback;
  callback.object.table = ExtractCallback::TableFor(vd).data();
  callback.out.object.table = OutStream::TableFor(vd).data();
  callback.out.owner = &callback;
  callback.shared = &shared;
  callback.library = library_;
  callback.password = &password;
  callback.archive_name = archive_;
  callback.overwrite = (options_ & kSevenZipOverwriteFiles) != 0;
  callback.test = test;
  callback.base = base_dir_;
  while (!callback.base.empty() && (callback.base.back() == '\\' || callback.base.back() == '/')) {
    callback.base.pop_back();
  }
  if (callback.base.empty()) {
    throw ESevenZipFailure("No folder to extract " + archive_ + " into");
  }

  sz::Object* archive = nullptr;
  const sz::HRESULT created =
      lib.create_object(&sz::kClsid7z, &sz::kIidIInArchive, reinterpret_cast<void**>(&archive));
  if (created != sz::kSOk || archive == nullptr) {
    throw ESevenZipFailure("7za-ov.dll could not make its 7z handler (error " + Hex(created) + ")");
  }
  struct Holder {
    SevenZipLibrary& lib;
    sz::Object* archive;
    bool opened = false;
    ~Holder() {
      if (opened) (void)lib.Method<sz::CloseFn>(archive, sz::slot::kClose)(archive);
      lib.Release(archive);
    }
  } holder{lib, archive};

  const sz::UInt64 max_check_start = 1u << 23;
  const sz::HRESULT opened = lib.Method<sz::OpenFn>(archive, sz::slot::kOpen)(
      archive, in.Interface(), &max_check_start, open_callback.Interface());
  if (opened == sz::kSFalse) {
    throw ESevenZipFailure(archive_ + " is no 7z archive, or its password is wrong");
  }
  if (opened != sz::kSOk) {
    throw ESevenZipFailure("7za-ov.dll could not open " + archive_ + " (error " + Hex(opened) +
                           ")");
  }
  holder.opened = true;
  callback.archive = archive;

  if (!test) {
    // The base folder and those above it, as the items' folders are made.
    Locked lock(shared.files);
    const std::string& base = callback.base;
    for (std::size_t at = base.find('\\'); ; at = base.find('\\', at + 1)) {
      const std::string folder = base.substr(0, at);
      if (!(folder.size() == 2 && folder[1] == ':')) (void)os_.Fs().MakeDirectory(folder);
      if (at == std::string::npos) break;
    }
  }

  const sz::HRESULT extracted = lib.Method<sz::ExtractFn>(archive, sz::slot::kExtract)(
      archive, nullptr, static_cast<sz::UInt32>(-1), test ? 1 : 0, callback.Interface());
  {
    Locked lock(shared.files);
    if (callback.item.active) {
      // The library stopped before the item's result.
      const std::string shown = callback.item.shown;
      callback.Abandon();
      callback.Fail(shown, "the extraction stopped before it was complete");
    }
  }
  if (extracted != sz::kSOk) {
    throw ESevenZipFailure("7za-ov.dll failed extracting " + archive_ + " (error " +
                           Hex(extracted) + ")");
  }
  return callback.result;
}

}  // namespace ovsetup::lsp
