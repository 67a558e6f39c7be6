// The few socket calls the tests' own fault-injecting server needs: BSD sockets on
// POSIX, Winsock on Windows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace launcher_fetch::testing {

using socketHandle = std::intptr_t;
inline constexpr socketHandle kNoSocket = -1;

// A listening socket on 127.0.0.1 and a port the system picks; `port` receives it.
socketHandle listenOnLoopback(int& port);
// A connection waiting on `listener`, or kNoSocket when none came within `milliseconds`.
socketHandle acceptWithin(socketHandle listener, int milliseconds);
// Received bytes; 0 when the peer closed, -1 on an error, -2 when nothing came within
// `milliseconds`.
int receiveWithin(socketHandle socket, char* buffer, int capacity, int milliseconds);
bool sendAll(socketHandle socket, std::string_view bytes);
void closeSocket(socketHandle socket);

}  // namespace launcher_fetch::testing
