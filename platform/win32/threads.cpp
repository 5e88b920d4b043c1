// Threads and the clock on the Windows API.
#include "platform/win32/win32_platform.h"

#include <new>

#include <windows.h>

#undef GetTimeZoneInformation
#undef FileTimeToLocalFileTime

namespace ovsetup::platform::win32 {
namespace {

struct StartRecord {
  ThreadBody body;
  void* argument;
};

DWORD WINAPI ThreadMain(void* parameter) {
  StartRecord start = *static_cast<StartRecord*>(parameter);
  delete static_cast<StartRecord*>(parameter);
  start.body(start.argument);
  return 0;
}

FileTime FromRaw(const FILETIME& t) {
  return (static_cast<FileTime>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

FILETIME ToRaw(FileTime t) {
  FILETIME raw;
  raw.dwLowDateTime = static_cast<DWORD>(t & 0xFFFFFFFFu);
  raw.dwHighDateTime = static_cast<DWORD>(t >> 32);
  return raw;
}

SystemTime FromRaw(const SYSTEMTIME& t) {
  SystemTime out;
  out.year = t.wYear;
  out.month = t.wMonth;
  out.day_of_week = t.wDayOfWeek;
  out.day = t.wDay;
  out.hour = t.wHour;
  out.minute = t.wMinute;
  out.second = t.wSecond;
  out.milliseconds = t.wMilliseconds;
  return out;
}

std::string Narrow(const WCHAR* text) {
  char buffer[128] = {};
  const int length = ::WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, sizeof buffer, nullptr,
                                           nullptr);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length - 1)) : std::string();
}

}  // namespace

std::uint32_t Win32Threads::CurrentThreadId() { return ::GetCurrentThreadId(); }

WinError Win32Threads::Start(ThreadBody body, void* argument, ThreadHandle* thread) {
  if (body == nullptr) return ERROR_INVALID_PARAMETER;
  auto* start = new (std::nothrow) StartRecord{body, argument};
  if (start == nullptr) return ERROR_NOT_ENOUGH_MEMORY;
  DWORD id = 0;
  HANDLE handle = ::CreateThread(nullptr, 0, ThreadMain, start, 0, &id);
  if (handle == nullptr) {
    const DWORD error = ::GetLastError();
    delete start;
    return error;
  }
  *thread = reinterpret_cast<ThreadHandle>(handle);
  return ERROR_SUCCESS;
}

std::uint32_t Win32Threads::Wait(ThreadHandle thread, std::uint32_t milliseconds) {
  return ::WaitForSingleObject(reinterpret_cast<HANDLE>(thread), milliseconds);
}

WinError Win32Threads::Close(ThreadHandle thread) {
  return ::CloseHandle(reinterpret_cast<HANDLE>(thread)) ? ERROR_SUCCESS : ::GetLastError();
}

FileTime Win32Clock::Now() {
  FILETIME now;
  ::GetSystemTimeAsFileTime(&now);
  return FromRaw(now);
}

SystemTime Win32Clock::LocalTime() {
  SYSTEMTIME now;
  ::GetLocalTime(&now);
  return FromRaw(now);
}

std::uint32_t Win32Clock::GetTimeZoneInformation(TimeZoneInformation* zone, WinError* error) {
  TIME_ZONE_INFORMATION raw{};
  const DWORD id = ::GetTimeZoneInformation(&raw);
  *error = id == TIME_ZONE_ID_INVALID ? ::GetLastError() : ERROR_SUCCESS;
  zone->bias = raw.Bias;
  zone->standard_name = Narrow(raw.StandardName);
  zone->standard_date = FromRaw(raw.StandardDate);
  zone->standard_bias = raw.StandardBias;
  zone->daylight_name = Narrow(raw.DaylightName);
  zone->daylight_date = FromRaw(raw.DaylightDate);
  zone->daylight_bias = raw.DaylightBias;
  return id;
}

WinError Win32Clock::FileTimeToLocalFileTime(FileTime utc, FileTime* local) {
  const FILETIME in = ToRaw(utc);
  FILETIME out;
  if (!::FileTimeToLocalFileTime(&in, &out)) return ::GetLastError();
  *local = FromRaw(out);
  return ERROR_SUCCESS;
}

}  // namespace ovsetup::platform::win32

namespace ovsetup::platform::win32 {

void Win32Clock::Sleep(std::uint32_t milliseconds) { ::Sleep(milliseconds); }
std::uint32_t Win32Clock::GetTickCount() { return ::GetTickCount(); }

}  // namespace ovsetup::platform::win32
