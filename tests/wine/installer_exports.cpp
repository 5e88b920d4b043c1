// A stand-in for the installer that calls every export of ovsetup.dll the
// way the installer does: by name, with the arguments on the stack, and for
// the record exports a real call record of the installer's layout. In the
// 32-bit build each call goes through a thunk that pushes the arguments
// itself and measures what the callee took off the stack: the standard
// calling convention has the callee remove its arguments (4 bytes for the
// record, none for the exports without one, 16 for the one with four), and an
// export that got it wrong would leave the installer's stack off by that
// much after every call.
//
//   installer_exports.exe DLL PLAN
//
// PLAN has one call a line, fields split by "|", list items by ";":
//   EXPORT|NAME=VALUE;...|PARAMETER TEXT|result=N;NAME=VALUE;NAME?;NAME!
// (variables before the call; the call's ParameterText; what must hold after
// it: the result, a variable's value, a variable set to anything, a variable
// left unset). "UNATTENDED=1" and "APPTITLE" are set for every call unless
// the line sets them. Every export must be called at least once. Prints each
// export's name, the library's debug lines as they come, then what the call
// took off the stack and returned; exits 1 when any check failed. With
// OVSETUP_WINE32_EMULATED set, the plan ends at a line "#!emulated-stop",
// and the exports only called after it are listed as left out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/debug_capture.h"
#include "installer/export.h"
#include "installer/uWise.h"
#include "tests/support/record_builder.h"

#include <windows.h>

namespace {

enum class Kind { kRecord, kNoArg, kNoArgResult, kFourArgs };

struct Export {
  const char* name;
  Kind kind;
};

constexpr Export kExports[] = {
#define OVSETUP_ROW(name, kind) {#name, Kind::kind},
#define OVSETUP_RECORD_ROW(name) OVSETUP_ROW(name, kRecord)
#define OVSETUP_NOARG_ROW(name) OVSETUP_ROW(name, kNoArg)
#define OVSETUP_NOARG_RESULT_ROW(name) OVSETUP_ROW(name, kNoArgResult)
#define OVSETUP_FOURARG_ROW(name) OVSETUP_ROW(name, kFourArgs)
    OVSETUP_RECORD_EXPORTS(OVSETUP_RECORD_ROW) OVSETUP_NOARG_EXPORTS(OVSETUP_NOARG_ROW)
        OVSETUP_NOARG_RESULT_EXPORTS(OVSETUP_NOARG_RESULT_ROW)
            OVSETUP_FOURARG_EXPORTS(OVSETUP_FOURARG_ROW)
#undef OVSETUP_ROW
#undef OVSETUP_RECORD_ROW
#undef OVSETUP_NOARG_ROW
#undef OVSETUP_NOARG_RESULT_ROW
#undef OVSETUP_FOURARG_ROW
};

// The bytes the callee must take off the stack.
std::uint32_t ArgumentBytes(Kind kind) {
  switch (kind) {
    case Kind::kRecord:
      return 4;
    case Kind::kFourArgs:
      return 16;
    default:
      return 0;
  }
}

}  // namespace

#if defined(__i386__)
// int32_t ovsetup_call_counting(void* fn, const uint32_t* args, uint32_t count,
//                               uint32_t* popped), cdecl: pushes args[count-1]
// first, calls fn, and stores how many bytes fn removed. The caller's stack
// is put back from a saved copy, whatever the callee did to it; ebx, esi
// and edi, which the callee must keep, carry the saved values across.
extern "C" std::int32_t ovsetup_call_counting(void* fn, const std::uint32_t* args,
                                              std::uint32_t count, std::uint32_t* popped);
asm(R"(
  .text
  .globl _ovsetup_call_counting
_ovsetup_call_counting:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
  movl %esp, %edi
1:
  testl %ecx, %ecx
  jz 2f
  pushl -4(%esi,%ecx,4)
  decl %ecx
  jmp 1b
2:
  movl %esp, %ebx
  call *8(%ebp)
  movl %esp, %ecx
  subl %ebx, %ecx
  movl 20(%ebp), %edx
  movl %ecx, (%edx)
  movl %edi, %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");
#endif

namespace {

std::vector<std::string> Split(const std::string& text, char by) {
  std::vector<std::string> items;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t at = text.find(by, start);
    items.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + 1;
  }
  return items;
}

// The export called with its arguments; `popped` is what it took off the
// stack where that can be measured (the 32-bit build), else the expected.
std::int32_t Call(void* address, Kind kind, TInstallerCallRecord* record,
                  std::uint32_t* popped) {
#if defined(__i386__)
  const std::uint32_t record_arg[1] = {static_cast<std::uint32_t>(
      reinterpret_cast<std::uintptr_t>(record))};
  const std::uint32_t four_args[4] = {0x11111111u, 0x22222222u, 0x33333333u, 0x44444444u};
  switch (kind) {
    case Kind::kRecord:
      return ovsetup_call_counting(address, record_arg, 1, popped);
    case Kind::kFourArgs:
      return ovsetup_call_counting(address, four_args, 4, popped);
    default:
      return ovsetup_call_counting(address, nullptr, 0, popped);
  }
#else
  *popped = ArgumentBytes(kind);
  switch (kind) {
    case Kind::kRecord:
      return reinterpret_cast<OvsetupRecordExport>(address)(record);
    case Kind::kNoArgResult:
      return reinterpret_cast<OvsetupNoArgResultExport>(address)();
    case Kind::kFourArgs:
      reinterpret_cast<void(OVSETUP_STDCALL*)(std::uint32_t, std::uint32_t, std::uint32_t,
                                               std::uint32_t)>(address)(1, 2, 3, 4);
      return 0;
    default:
      reinterpret_cast<OvsetupNoArgExport>(address)();
      return 0;
  }
#endif
}

bool Held(ovsetup::testing::RecordBuilder& record, const std::string& name) {
  for (std::intptr_t i = 0; i < record.record()->VariableCount; ++i) {
    if (record.NameSlot(static_cast<std::size_t>(i)) == "%" + name + "%") return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: installer_exports DLL PLAN\n");
    return 2;
  }
  // Printed as they come, so a call that never returns still shows its
  // lines.
  std::string why_not;
  auto capture = ovsetup::hostapp::DebugCapture::Start(
      [](const std::string& line) {
        std::printf("  debug: %s\n", line.c_str());
        std::fflush(stdout);
      },
      &why_not);
  if (!capture) std::printf("note: debug lines not captured: %s\n", why_not.c_str());

  HMODULE library = ::LoadLibraryA(argv[1]);
  if (library == nullptr) {
    std::printf("FAIL cannot load %s (%lu)\n", argv[1], ::GetLastError());
    return 1;
  }
  std::ifstream plan(argv[2]);
  if (!plan) {
    std::printf("FAIL cannot read %s\n", argv[2]);
    return 1;
  }
  std::map<std::string, int> called;
  int failures = 0;
  const auto fail = [&failures](const std::string& what) {
    std::printf("  FAIL %s\n", what.c_str());
    ++failures;
  };
  const bool emulated = std::getenv("OVSETUP_WINE32_EMULATED") != nullptr;
  bool stopped = false;
  std::string line;
  while (std::getline(plan, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (emulated && line.rfind("#!emulated-stop", 0) == 0) {
      stopped = true;
      break;
    }
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields = Split(line, '|');
    fields.resize(4);
    const Export* entry = nullptr;
    for (const Export& e : kExports) {
      if (fields[0] == e.name) entry = &e;
    }
    if (entry == nullptr) {
      fail("the plan names no export of the library: " + fields[0]);
      continue;
    }
    void* address = reinterpret_cast<void*>(::GetProcAddress(library, entry->name));
    if (address == nullptr) {
      fail(std::string("the DLL does not export ") + entry->name);
      continue;
    }
    ovsetup::testing::RecordBuilder record(64, 1024, 64);
    std::map<std::string, std::string> given{{"UNATTENDED", "1"}, {"APPTITLE", "Orvalis Client"}};
    for (const std::string& item : Split(fields[1], ';')) {
      const std::size_t equals = item.find('=');
      if (equals != std::string::npos) given[item.substr(0, equals)] = item.substr(equals + 1);
    }
    for (const auto& [name, value] : given) record.Var(name, value);
    const std::string parameter = fields[2];
    record.record()->ParameterText = parameter.c_str();

    std::printf("%s:\n", entry->name);
    std::fflush(stdout);
    std::uint32_t popped = 0;
    const std::int32_t result = Call(address, entry->kind, record.record(), &popped);
    ++called[entry->name];
    const bool has_result = entry->kind == Kind::kRecord || entry->kind == Kind::kNoArgResult;
    std::printf("  popped %lu bytes of %lu", static_cast<unsigned long>(popped),
                static_cast<unsigned long>(ArgumentBytes(entry->kind)));
    if (has_result) std::printf(", result %ld", static_cast<long>(result));
    std::printf("\n");
    if (popped != ArgumentBytes(entry->kind)) fail("the callee left the stack off");
    for (const std::string& expect : Split(fields[3], ';')) {
      if (expect.empty()) continue;
      if (expect.rfind("result=", 0) == 0) {
        if (!has_result || std::to_string(result) != expect.substr(7)) fail("expected " + expect);
      } else if (expect.back() == '?' || expect.back() == '!') {
        const std::string name = expect.substr(0, expect.size() - 1);
        if (Held(record, name) != (expect.back() == '?')) {
          fail(name + (expect.back() == '?' ? " unset" : " set"));
        }
      } else {
        const std::size_t equals = expect.find('=');
        const std::string name = expect.substr(0, equals);
        const std::string value =
            ovsetup::installer::GetInstallerVariable(record.record(), name);
        if (equals == std::string::npos || !Held(record, name) ||
            value != expect.substr(equals + 1)) {
          fail("expected " + expect + ", found \"" + value + "\"");
        }
      }
    }
    std::fflush(stdout);
  }
  int count = 0;
  for (const Export& e : kExports) {
    ++count;
    if (called.find(e.name) != called.end()) continue;
    if (stopped) {
      std::printf("left out under emulation: %s\n", e.name);
    } else {
      fail(std::string("never called: ") + e.name);
    }
  }
  std::printf("%d exports, %d failures\n", count, failures);
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
