// Who may reach the server, and on which port. Whoever holds a session debugs as the server's user, so a connection
// from this machine is let in only when the socket at its other end belongs to that user; the kernel's socket tables
// say who owns each local socket. The server listens on loopback unless it is told an address.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::dbk::server {

constexpr const char* loopbackAddress = "127.0.0.1";

// A port as the command line names it: decimal digits, at most 65535; 0 takes a free port. None for anything else.
std::optional<uint16_t> parse_port(std::string_view text);

// Whether a dotted IPv4 address lies in 127.0.0.0/8.
bool is_loopback(std::string_view address);

// One end of a TCP connection: the IPv4 address in network order and the port in host order.
struct Endpoint {
    uint32_t address = 0;
    uint16_t port = 0;
};

// The owner of the socket whose local end is `local` and whose remote end is `remote`, as a table in the form of
// /proc/net/tcp (or /proc/net/tcp6, whose IPv4 addresses are mapped) lists it; none when the table has no such line,
// or when that line is not an established connection that a process holds (its inode 0): such a line shows uid 0
// whoever owned the socket.
std::optional<uint32_t> socket_owner_in_table(std::string_view table, Endpoint local, Endpoint remote);

struct Admission {
    bool admitted = false;
    std::string why; // why not, for the server's own report
};

// Lets in the peer of a connected socket when it is a socket of this machine that `user` owns, or when it is on
// another machine and the server listens on an address that was named (`anyHost`). A loopback peer that the tables
// do not list is refused: its owner cannot be told.
Admission admit_peer(int socket, uint32_t user, bool anyHost);

} // namespace qz::dbk::server
