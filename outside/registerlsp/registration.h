// The client's layered service provider in the Winsock catalogue, as the
// registration programs RegisterLSP and RegisterLSP64 install and remove it
// through the platform's Winsock facility.
//
// Installing adds two providers: the layered entry itself (ChainLen 0,
// kLayeredProviderId, named kLayeredName) and, under kChainProviderId, one
// protocol chain [layered entry, base] over each MSAFD Tcpip base entry of
// the catalogue (IPv4 and IPv6: TCP, UDP, RAW), both with the DLL path given.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace ovsetup::registerlsp {

// {FB60D920-8456-43D4-BEE3-E2ADAEAD058C}: the id by which the setup library
// recognises the client's layered entry.
inline constexpr platform::Guid kLayeredProviderId = {
    0xFB60D920, 0x8456, 0x43D4, {0xBE, 0xE3, 0xE2, 0xAD, 0xAE, 0xAD, 0x05, 0x8C}};
// {766CAE13-4CBD-43C4-B056-DD754822B879}: the provider of the chains.
inline constexpr platform::Guid kChainProviderId = {
    0x766CAE13, 0x4CBD, 0x43C4, {0xB0, 0x56, 0xDD, 0x75, 0x48, 0x22, 0xB8, 0x79}};

inline constexpr std::u16string_view kLayeredName = u"OV LSP Layered Provider";
// A chain is named this followed by its base's name.
inline constexpr std::u16string_view kChainNamePrefix = u"OV LSP over ";

// Exit codes of the programs.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;  // the catalogue refused, or could not be read
inline constexpr int kExitUsage = 2;   // bad arguments; nothing was touched

enum class Action { kHelp, kInstall, kRemove };

struct Arguments {
  Action action = Action::kHelp;
  std::string dll_path;  // kInstall only, as given (ANSI)
};

// The programs' arguments after the program name: "-b -d DLLPATH" (the two
// options in either order), "-f", or "-h". Anything else, an option given
// twice, -b without -d or -d without -b is refused: false with a message.
[[nodiscard]] bool ParseArguments(std::span<const std::string> args, Arguments* parsed,
                                  std::string* error);

// The usage text, for `program`.
[[nodiscard]] std::string UsageText(std::string_view program);

// Installs the provider with the DLL at `dll_path`. When the catalogue
// already holds it complete with that path (the layered entry and a chain
// over each base of today), nothing is changed; when it holds an earlier
// installation (another path, or some entries missing), that one is removed
// and the provider installed anew, and should the new one fail the earlier
// one is put back. A failure part-way removes what this call added. True
// with lines for the user in `report`; false with the reason in `error`.
[[nodiscard]] bool InstallProvider(platform::Platform& os, std::string_view dll_path,
                                   std::string* report, std::string* error);

// Removes both providers; a catalogue without them is no failure.
[[nodiscard]] bool RemoveProvider(platform::Platform& os, std::string* report,
                                  std::string* error);

// What needs no catalogue: a usage error (kExitUsage, the message and the
// usage on `err`) or the help (kExitDone, the usage on `out`). True when
// that is all there is to do, with the exit code in *code.
[[nodiscard]] bool AnswerWithoutCatalogue(std::string_view program,
                                          std::span<const std::string> args, int* code,
                                          std::string* out, std::string* err);

// The whole program on a platform whose call has begun: the exit code, with
// what goes to standard output and standard error.
[[nodiscard]] int Run(platform::Platform& os, std::string_view program,
                      std::span<const std::string> args, std::string* out, std::string* err);

}  // namespace ovsetup::registerlsp
