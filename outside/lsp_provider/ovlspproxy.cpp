// The stand-in for the client's layered provider DLL: a module with the one
// entry point Winsock calls, which declines to start, so that a catalogue
// naming it fails sockets of its chains cleanly rather than run code that
// is not there. The setup tests never load it; they only carry it.
#if defined(_WIN32)
#include <ws2spi.h>

extern "C" __declspec(dllexport) int WSPAPI WSPStartup(WORD, LPWSPDATA, LPWSAPROTOCOL_INFOW,
                                                       WSPUPCALLTABLE, LPWSPPROC_TABLE) {
  return WSAEPROVIDERFAILEDINIT;
}
#else
#include <cstdint>

namespace {
constexpr int kWsaEProviderFailedInit = 10106;  // WSAEPROVIDERFAILEDINIT
}

extern "C" __attribute__((visibility("default"))) int WSPStartup(std::uint16_t, void*, void*,
                                                                  const void*, void*) {
  return kWsaEProviderFailedInit;
}
#endif
