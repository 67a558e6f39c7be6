/*
 * Implements the test server's socket calls with BSD sockets. A listener is bound to loopback,
 * connections are accepted from it, and both accepting and receiving poll first so that they
 * return within a time limit.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/test_sockets.h"

namespace launcher_fetch::testing {

socketHandle listenOnLoopback(int& port) {
  // Close-on-exec keeps child programs from inheriting the socket, which would hold it open after
  // this process closes it.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is still 0 at bind, which lets the system choose; getsockname then writes the chosen
  // one into `address`.
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
      ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return listener;
}

socketHandle acceptWithin(socketHandle listener, int milliseconds) {
  pollfd waiting{static_cast<int>(listener), POLLIN, 0};
  if (::poll(&waiting, 1, milliseconds) <= 0) return kNoSocket;
  const int client = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
  return client < 0 ? kNoSocket : client;
}

int receiveWithin(socketHandle socket, char* buffer, int capacity, int milliseconds) {
  pollfd waiting{static_cast<int>(socket), POLLIN, 0};
  const int ready = ::poll(&waiting, 1, milliseconds);
  if (ready == 0) return -2;
  if (ready < 0) return -1;
  // A peer's close also makes the socket readable, and recv then returns 0.
  const auto got = ::recv(static_cast<int>(socket), buffer, static_cast<std::size_t>(capacity), 0);
  return got < 0 ? -1 : static_cast<int>(got);
}

bool sendAll(socketHandle socket, std::string_view bytes) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, sending to a client that has gone would raise SIGPIPE and by default
    // end the test process. A send may take only part: 4096 of 10000 bytes leaves 5904 for the
    // next round.
    const auto sent = ::send(static_cast<int>(socket), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void closeSocket(socketHandle socket) {
  if (socket != kNoSocket) ::close(static_cast<int>(socket));
}

}  // namespace launcher_fetch::testing
