/* The stand-in for the compatibility module ovcompat.dll: one entry point,
 * DoCompatTest, that the setup library calls to choose the client version.
 * By default it answers go on and leaves the version as it came; what it
 * answers is read from, and what it was called with written to, the
 * registry of the machine it runs on, HKLM "SOFTWARE\Orvalis\OvCompat":
 *
 *   Answer    DWORD   0: abort, 1: go on (absent: 1)
 *   Version   DWORD   the version to hand back, 1 or 2 (absent: unchanged)
 *   LastCall  REG_SZ  written: the arguments of the last call that got as
 *                     far as its answer, as
 *                     "TITLE|VERSION|PORTAL|VERSION_TO_INSTALL|UNATTENDED"
 *                     (the number on entry, the unattended byte as 0 or 1)
 *
 * It is strict with what it gets: a NULL pointer, a text longer than
 * kMaxText, a version to install other than 1 or 2 on entry, or a setting
 * of another type or out of range answers false (abort) and changes
 * nothing. Recording the call is best effort: a registry that refuses the
 * write (a user without rights to HKLM) does not change the answer.
 *
 * On Windows the registry is advapi32's. On the simulated machine the
 * module cannot reach the machine by itself: the host's loader binds it to
 * its registry through OvsetupHostBind (platform/host/host_bind.h); an
 * unbound module cannot read its settings and answers false. */
#include <stdint.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
#define OVCOMPAT_EXPORT __declspec(dllexport)
#define OVCOMPAT_STDCALL __stdcall
#else
#include "platform/host/host_bind.h"
#define OVCOMPAT_EXPORT __attribute__((visibility("default")))
#define OVCOMPAT_STDCALL
#endif

#define OVCOMPAT_SUCCESS 0u
#define OVCOMPAT_FILE_NOT_FOUND 2u
#define OVCOMPAT_INVALID_DATA 13u
#define OVCOMPAT_NOT_READY 21u
#define OVCOMPAT_MORE_DATA 234u

#define OVCOMPAT_KEY_QUERY_VALUE 0x0001u
#define OVCOMPAT_KEY_SET_VALUE 0x0002u
#define OVCOMPAT_REG_SZ 1u
#define OVCOMPAT_REG_DWORD 4u

static const char kStateKey[] = "SOFTWARE\\Orvalis\\OvCompat";

/* The longest text argument taken; the installer's values are far shorter. */
#define kMaxText 1023u
/* LastCall: three texts, the separators, two numbers, the NUL. */
#define kMaxRecord (3u * kMaxText + 4u + 16u + 1u)

#if defined(_WIN32)

static uint32_t OpenStateKey(int create, uint32_t access, uintptr_t* key) {
  HKEY opened = NULL;
  LONG e = create ? RegCreateKeyExA(HKEY_LOCAL_MACHINE, kStateKey, 0, NULL,
                                    REG_OPTION_NON_VOLATILE, access, NULL, &opened, NULL)
                  : RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStateKey, 0, access, &opened);
  if (e == ERROR_SUCCESS) *key = (uintptr_t)opened;
  return (uint32_t)e;
}

static uint32_t QueryValue(uintptr_t key, const char* name, uint32_t* type, uint8_t* data,
                           uint32_t* size) {
  DWORD t = 0;
  DWORD s = *size;
  LONG e = RegQueryValueExA((HKEY)key, name, NULL, &t, data, &s);
  *type = t;
  *size = s;
  return (uint32_t)e;
}

static uint32_t SetValue(uintptr_t key, const char* name, uint32_t type, const uint8_t* data,
                         uint32_t size) {
  return (uint32_t)RegSetValueExA((HKEY)key, name, 0, type, data, size);
}

static void CloseKey(uintptr_t key) { RegCloseKey((HKEY)key); }

#else

static const OvsetupHostBinding* g_binding = NULL;

static uint32_t OpenStateKey(int create, uint32_t access, uintptr_t* key) {
  const uintptr_t hklm = 0x80000002u;
  if (g_binding == NULL) return OVCOMPAT_NOT_READY;
  return create ? g_binding->create_key(g_binding->context, hklm, kStateKey, access, key)
                : g_binding->open_key(g_binding->context, hklm, kStateKey, access, key);
}

static uint32_t QueryValue(uintptr_t key, const char* name, uint32_t* type, uint8_t* data,
                           uint32_t* size) {
  if (g_binding == NULL) return OVCOMPAT_NOT_READY;
  return g_binding->query_value(g_binding->context, key, name, type, data, size);
}

static uint32_t SetValue(uintptr_t key, const char* name, uint32_t type, const uint8_t* data,
                         uint32_t size) {
  if (g_binding == NULL) return OVCOMPAT_NOT_READY;
  return g_binding->set_value(g_binding->context, key, name, type, data, size);
}

static void CloseKey(uintptr_t key) {
  if (g_binding != NULL) (void)g_binding->close_key(g_binding->context, key);
}

#endif

/* A DWORD of the open state key (0 when there is none): *value, or
 * *present = 0 when the key or the value is absent. OVCOMPAT_INVALID_DATA
 * for a value of another type or size. */
static uint32_t ReadSetting(uintptr_t key, const char* name, uint32_t* value, int* present) {
  uint8_t data[4] = {0, 0, 0, 0};
  uint32_t type = 0;
  uint32_t size = sizeof data;
  uint32_t e;
  *present = 0;
  if (key == 0) return OVCOMPAT_SUCCESS;
  e = QueryValue(key, name, &type, data, &size);
  if (e == OVCOMPAT_FILE_NOT_FOUND) return OVCOMPAT_SUCCESS;
  if (e == OVCOMPAT_MORE_DATA) return OVCOMPAT_INVALID_DATA;
  if (e != OVCOMPAT_SUCCESS) return e;
  if (type != OVCOMPAT_REG_DWORD || size != sizeof data) return OVCOMPAT_INVALID_DATA;
  *value = (uint32_t)data[0] | (uint32_t)data[1] << 8 | (uint32_t)data[2] << 16 |
           (uint32_t)data[3] << 24;
  *present = 1;
  return OVCOMPAT_SUCCESS;
}

/* The length of a NUL-terminated text, or kMaxText + 1 when it is longer
 * (read no further than that). */
static size_t BoundedLength(const char* text) {
  size_t n = 0;
  while (n <= kMaxText && text[n] != '\0') ++n;
  return n;
}

static size_t Append(char* out, size_t at, const char* text, size_t length) {
  memcpy(out + at, text, length);
  return at + length;
}

static size_t AppendNumber(char* out, size_t at, uint32_t value) {
  char digits[10];
  size_t n = 0;
  do {
    digits[n++] = (char)('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  while (n > 0) out[at++] = digits[--n];
  return at;
}

static void RecordCall(const char* title, size_t title_length, const char* version,
                       size_t version_length, const char* portal, size_t portal_length,
                       int32_t version_in, int unattended) {
  char record[kMaxRecord];
  size_t at = 0;
  uintptr_t key = 0;
  at = Append(record, at, title, title_length);
  record[at++] = '|';
  at = Append(record, at, version, version_length);
  record[at++] = '|';
  at = Append(record, at, portal, portal_length);
  record[at++] = '|';
  at = AppendNumber(record, at, (uint32_t)version_in);
  record[at++] = '|';
  record[at++] = unattended ? '1' : '0';
  record[at++] = '\0';
  if (OpenStateKey(1, OVCOMPAT_KEY_QUERY_VALUE | OVCOMPAT_KEY_SET_VALUE, &key) !=
      OVCOMPAT_SUCCESS) {
    return;
  }
  (void)SetValue(key, "LastCall", OVCOMPAT_REG_SZ, (const uint8_t*)record, (uint32_t)at);
  CloseKey(key);
}

/* Whether to go on (non-zero) or abort (0), and in *version_to_install the
 * version to install, 1 or 2. The unattended flag is the low byte of its
 * argument. */
OVCOMPAT_EXPORT int32_t OVCOMPAT_STDCALL DoCompatTest(const char* title, const char* version,
                                                      const char* portal,
                                                      int32_t* version_to_install,
                                                      uint32_t unattended) {
  size_t title_length, version_length, portal_length;
  uintptr_t key = 0;
  uint32_t e, answer = 1, chosen = 0;
  int has_answer = 0, has_version = 0;
  const int quiet = (unattended & 0xffu) != 0;

  if (title == NULL || version == NULL || portal == NULL || version_to_install == NULL) return 0;
  title_length = BoundedLength(title);
  version_length = BoundedLength(version);
  portal_length = BoundedLength(portal);
  if (title_length > kMaxText || version_length > kMaxText || portal_length > kMaxText) return 0;
  if (*version_to_install != 1 && *version_to_install != 2) return 0;

  e = OpenStateKey(0, OVCOMPAT_KEY_QUERY_VALUE, &key);
  if (e == OVCOMPAT_FILE_NOT_FOUND) {
    key = 0;
  } else if (e != OVCOMPAT_SUCCESS) {
    return 0;
  }
  e = ReadSetting(key, "Answer", &answer, &has_answer);
  if (e == OVCOMPAT_SUCCESS) e = ReadSetting(key, "Version", &chosen, &has_version);
  if (key != 0) CloseKey(key);
  if (e != OVCOMPAT_SUCCESS) return 0;
  if (has_answer && answer > 1u) return 0;
  if (has_version && chosen != 1u && chosen != 2u) return 0;

  RecordCall(title, title_length, version, version_length, portal, portal_length,
             *version_to_install, quiet);
  if (has_answer && answer == 0u) return 0;
  if (has_version) *version_to_install = (int32_t)chosen;
  return 1;
}

#if !defined(_WIN32)
OVCOMPAT_EXPORT void OvsetupHostBind(const OvsetupHostBinding* binding) {
  g_binding =
      binding != NULL && binding->version == OVSETUP_HOST_BINDING_VERSION ? binding : NULL;
}
#endif
