/*
 * Implements the same socket calls with Winsock, translating its handles and errors into the
 * values that the shared header promises. The library is started on the way to the first listener,
 * and the other calls work on sockets that came from there.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>

#include "support/test_sockets.h"

namespace launcher_fetch::testing {
namespace {

void startWinsock() {
  static std::once_flag started;
  // Several servers may be created in one process, even from different threads; call_once lets one
  // of them start Winsock while the others wait for it.
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

}  // namespace

socketHandle listenOnLoopback(int& port) {
  // Has to come first, since socket fails until Winsock has been started.
  startWinsock();
  const SOCKET listener = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (listener == INVALID_SOCKET) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  // Binding with port 0 leaves the choice to the system, and getsockname reads it back for the
  // caller.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::closesocket(listener);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return static_cast<socketHandle>(listener);
}

socketHandle acceptWithin(socketHandle listener, int milliseconds) {
  WSAPOLLFD waiting{static_cast<SOCKET>(listener), POLLRDNORM, 0};
  // Both a timeout (0) and a poll error (negative) count as no connection, so the caller simply
  // tries again.
  if (WSAPoll(&waiting, 1, milliseconds) <= 0) return kNoSocket;
  const SOCKET client = ::accept(static_cast<SOCKET>(listener), nullptr, nullptr);
  return client == INVALID_SOCKET ? kNoSocket : static_cast<socketHandle>(client);
}

int receiveWithin(socketHandle socket, char* buffer, int capacity, int milliseconds) {
  WSAPOLLFD waiting{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  const int ready = WSAPoll(&waiting, 1, milliseconds);
  // A timeout must stay distinct from 0 out of recv, which means that the peer closed.
  if (ready == 0) return -2;
  if (ready < 0) return -1;
  const int got = ::recv(static_cast<SOCKET>(socket), buffer, capacity, 0);
  return got < 0 ? -1 : got;
}

bool sendAll(socketHandle socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // Winsock reports a lost connection through the return value and raises no signal, so no flag
    // is needed here.
    const int sent = ::send(static_cast<SOCKET>(socket), bytes.data(), static_cast<int>(bytes.size()), 0);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void closeSocket(socketHandle socket) {
  // A Winsock socket is not a C runtime file descriptor, so it needs closesocket.
  if (socket != kNoSocket) ::closesocket(static_cast<SOCKET>(socket));
}

}  // namespace launcher_fetch::testing
