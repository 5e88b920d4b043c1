// The LSP package in the library on the simulated machine: the archive's
// bytes, put into read-only data by the assembler from the file the build
// made (OVSETUP_LSP_PACKAGE_FILE), and registered as the module's resource
// "registerlsp" of type "EXE" when the library loads.
#include <cstddef>

#include "platform/host/host_platform.h"

#if !defined(OVSETUP_LSP_PACKAGE_FILE)
#error "OVSETUP_LSP_PACKAGE_FILE names the archive to embed"
#endif

__asm__(".pushsection .rodata.ovsetup_lsp_package,\"a\",@progbits\n"
        ".balign 16\n"
        ".globl ovsetup_lsp_package_begin\n"
        ".hidden ovsetup_lsp_package_begin\n"
        "ovsetup_lsp_package_begin:\n"
        ".incbin \"" OVSETUP_LSP_PACKAGE_FILE "\"\n"
        ".globl ovsetup_lsp_package_end\n"
        ".hidden ovsetup_lsp_package_end\n"
        "ovsetup_lsp_package_end:\n"
        ".popsection\n");

extern "C" const unsigned char ovsetup_lsp_package_begin[];
extern "C" const unsigned char ovsetup_lsp_package_end[];

namespace {

[[maybe_unused]] const bool kRegistered = [] {
  ovsetup::platform::host::RegisterEmbeddedResource(
      {"registerlsp", "EXE", ovsetup_lsp_package_begin,
       static_cast<std::size_t>(ovsetup_lsp_package_end - ovsetup_lsp_package_begin)});
  return true;
}();

}  // namespace
