/* What the simulated machine hands a native module it loads: callbacks
 * that reach the loading platform's registry and Windows version, so that a
 * stand-in for a Windows DLL can keep its state where the Windows one
 * would. Plain C, shared by the host's loader and the modules it binds.
 *
 * After loading a native module the host looks up the optional entry
 * OvsetupHostBind and calls it with a binding; on the last FreeLibrary it
 * calls it again with NULL, after which the module must not call back. A
 * module keeps the pointer it was given until then (the binding lives in
 * the loader). Every callback answers a Windows error number (0 success)
 * and never raises. Keys and value names are ANSI text in the machine's
 * code page; keys are HKEY values, the predefined roots their Windows
 * constants. */
#ifndef OVSETUP_PLATFORM_HOST_HOST_BIND_H
#define OVSETUP_PLATFORM_HOST_HOST_BIND_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The binding's layout version: a module refuses a binding of another. */
#define OVSETUP_HOST_BINDING_VERSION 1u

typedef struct OvsetupHostBinding {
  uint32_t version; /* OVSETUP_HOST_BINDING_VERSION */
  void* context;    /* passed back to every callback */
  /* RegOpenKeyExA. */
  uint32_t (*open_key)(void* context, uintptr_t parent, const char* subkey, uint32_t access,
                       uintptr_t* key);
  /* RegCreateKeyExA (non-volatile): opens the key, creating it and its
   * missing parents. */
  uint32_t (*create_key)(void* context, uintptr_t parent, const char* subkey, uint32_t access,
                         uintptr_t* key);
  /* RegQueryValueExA: `data` may be NULL; *size is its capacity on entry
   * and the value's size on return (ERROR_MORE_DATA when it does not fit). */
  uint32_t (*query_value)(void* context, uintptr_t key, const char* name, uint32_t* type,
                          uint8_t* data, uint32_t* size);
  /* RegSetValueExA. */
  uint32_t (*set_value)(void* context, uintptr_t key, const char* name, uint32_t type,
                        const uint8_t* data, uint32_t size);
  /* RegCloseKey. */
  uint32_t (*close_key)(void* context, uintptr_t key);
  /* GetVersionExA: the platform id and the version numbers. */
  uint32_t (*get_version)(void* context, uint32_t* platform_id, uint32_t* major, uint32_t* minor,
                          uint32_t* build);
} OvsetupHostBinding;

/* The entry a module may export: NULL unbinds it. */
typedef void (*OvsetupHostBindFunction)(const OvsetupHostBinding* binding);

#ifdef __cplusplus
}
#endif

#endif /* OVSETUP_PLATFORM_HOST_HOST_BIND_H */
