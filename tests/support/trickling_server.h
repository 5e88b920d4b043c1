// A loopback HTTP server that answers slowly, as a hostile or broken host
// does: its head or its body a byte at a time with a pause between bytes,
// or nothing at all once the request is in. One connection at a time; each
// gets the same answer. Every wait is short and checks for the end, so the
// server stops at once when it is destroyed, whatever it was doing.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "tests/support/loopback_listener.h"

namespace ovsetup::testing {

class TricklingServer {
 public:
  enum class Mode {
    kTrickleBody,   // the head at once, then the body a byte at a time
    kTrickleHead,   // the head a byte at a time, then no body
    kSilentAfterHead,  // the head at once, then nothing
    kSilent,        // nothing at all: a host that accepts and never answers
  };

  // `body_size` bytes of 'x' are declared and, trickled, sent in full (or
  // a header line that long): a client without bounds gets the whole
  // answer after body_size intervals.
  TricklingServer(Mode mode, std::chrono::milliseconds interval, std::size_t body_size)
      : mode_(mode), interval_(interval), body_size_(body_size) {
    listener_ = ListenOnLoopback(4, &port_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~TricklingServer() {
    stop_ = true;
    thread_.join();
    ::close(listener_);
  }
  TricklingServer(const TricklingServer&) = delete;
  TricklingServer& operator=(const TricklingServer&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  int connections() const { return connections_; }

 private:
  // Waits up to `ms` for `fd` to be readable (or closed); false on the end.
  bool WaitReadable(int fd, int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
      if (std::chrono::steady_clock::now() >= until) return false;
    }
    return false;
  }
  // Sleeps one interval in short steps; false once the server is to stop.
  bool Pause() {
    const auto until = std::chrono::steady_clock::now() + interval_;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !stop_;
  }
  // One write; false when the client has gone.
  static bool Send(int fd, const std::string& bytes) {
    return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // True once the client has closed its side (or the server stops).
  bool ClientGone(int fd) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0) return stop_;
    char byte;
    return ::recv(fd, &byte, 1, MSG_DONTWAIT) == 0 || stop_;
  }

  void Answer(int client) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      if (!WaitReadable(client, 5000)) return;
      const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
      if (n <= 0) return;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                             "Content-Length: " + std::to_string(body_size_) + "\r\n\r\n";
    switch (mode_) {
      case Mode::kTrickleBody:
        if (!Send(client, head)) return;
        for (std::size_t sent = 0; sent < body_size_; ++sent) {
          if (!Pause() || ClientGone(client) || !Send(client, "x")) return;
        }
        break;
      case Mode::kTrickleHead: {
        // A header line of body_size letters, then the end of an empty
        // answer.
        if (!Send(client, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nX-Slow: ")) return;
        for (std::size_t sent = 0; sent < body_size_; ++sent) {
          if (!Pause() || ClientGone(client) || !Send(client, "x")) return;
        }
        if (!Send(client, "\r\n\r\n")) return;
        break;
      }
      case Mode::kSilentAfterHead:
        if (!Send(client, head)) return;
        [[fallthrough]];
      case Mode::kSilent:
        while (!ClientGone(client)) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return;
    }
    // Let the client read the end before the close.
    WaitReadable(client, 1000);
  }

  void Serve() {
    while (!stop_) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      Answer(client);
      ::close(client);
    }
  }

  Mode mode_;
  std::chrono::milliseconds interval_;
  std::size_t body_size_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace ovsetup::testing
