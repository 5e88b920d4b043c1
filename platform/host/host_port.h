// How a program that loads the library reaches the simulated machine's
// screen and debug channel. On Windows these are the system's own (the
// debugger's output window, the desktop); in the simulation the loading
// program attaches its ports once after loading the library. The library
// built with the Windows backend has no such entry.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

struct OvHostPorts {
  std::uint32_t size;  // sizeof(OvHostPorts), for later growth
  void* context;
  // One line of debug output (OutputDebugStringA).
  void (*debug_output)(void* context, const char* line);
  // A modal message box; returns the button pressed (IDOK, IDYES, ...).
  std::int32_t (*message_box)(void* context, const char* text, const char* caption,
                              std::uint32_t style);
  // A document or address handed to the shell (ShellExecute), told as it is
  // opened; the machine file keeps only the last few. Strings in the
  // machine's code page. Absent from ports whose size ends before it.
  void (*shell_opened)(void* context, const char* verb, const char* file,
                       const char* parameters, const char* directory, std::int32_t show);
  // A modal form, as a JSON document in UTF-8 (platform/host/dialogs.h):
  // when it shows, after each action, and once when it has closed. Returns
  // the next action in UTF-8 ("press Continue", platform/host/form_action.h),
  // owned by the caller and kept until its next call, or null for none: the
  // form then takes its cancel action. The answer to the closing call is
  // not read. Absent from ports whose size ends before it.
  const char* (*form)(void* context, const char* state);
};

// The size of the first ports, without shell_opened: still accepted.
#define OVSETUP_HOST_PORTS_MIN_SIZE offsetof(OvHostPorts, shell_opened)

// Attaches (or, with null, detaches) the ports. Without ports, debug lines go
// to standard error and boxes are printed there and answered with their
// first button.
typedef void (*OvHostAttachFn)(const OvHostPorts* ports);
}

#define OVSETUP_HOST_ATTACH_NAME "OvHostAttach"
