// The port and the peer checks. A line of the kernel's TCP tables reads
//     sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
// with each address as the hexadecimal digits of the 32-bit words in memory order and the port in host order; an
// IPv4 address in the IPv6 table is mapped (::ffff:a.b.c.d).
//
// Only a line in the established state whose inode is not 0 stands for a socket that a process holds. A client that
// sends its requests and closes before the server takes its connection in leaves a line in FIN_WAIT2 or TIME_WAIT,
// which the kernel lists with uid 0 and inode 0 whoever owned the socket: taken as the owner, that 0 would let any
// local user in to a server run by root.
#include "support/dbkserver/admission.h"

#include <arpa/inet.h>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <vector>

namespace qz::dbk::server {
namespace {

constexpr size_t stateColumn = 3;
constexpr size_t ownerColumn = 7;
constexpr size_t inodeColumn = 9;
constexpr std::string_view establishedState = "01";

std::string ipv4_entry(Endpoint endpoint)
{
    char text[16];
    std::snprintf(text, sizeof text, "%08X:%04X", endpoint.address, endpoint.port);
    return text;
}

std::string mapped_entry(Endpoint endpoint)
{
    char text[48];
    std::snprintf(text, sizeof text, "0000000000000000FFFF0000%08X:%04X", endpoint.address, endpoint.port);
    return text;
}

std::vector<std::string_view> columns_of(std::string_view line)
{
    std::vector<std::string_view> columns;
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(' ', at);
        if (start == std::string_view::npos)
            break;
        const size_t end = std::min(line.find(' ', start), line.size());
        columns.push_back(line.substr(start, end - start));
        at = end;
    }
    return columns;
}

bool same_entry(std::string_view column, const std::string& expected)
{
    if (column.size() != expected.size())
        return false;
    for (size_t i = 0; i < column.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(column[i])) != expected[i])
            return false;
    return true;
}

std::string read_table(const char* path)
{
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

std::optional<Endpoint> endpoint_of(const sockaddr_in& address)
{
    if (address.sin_family != AF_INET)
        return std::nullopt;
    return Endpoint{address.sin_addr.s_addr, ntohs(address.sin_port)};
}

} // namespace

std::optional<uint16_t> parse_port(std::string_view text)
{
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

bool is_loopback(std::string_view address)
{
    in_addr parsed{};
    const std::string text(address);
    return ::inet_pton(AF_INET, text.c_str(), &parsed) == 1 && (ntohl(parsed.s_addr) >> 24) == 127;
}

std::optional<uint32_t> socket_owner_in_table(std::string_view table, Endpoint local, Endpoint remote)
{
    const std::string plain[2] = {ipv4_entry(local), ipv4_entry(remote)};
    const std::string mapped[2] = {mapped_entry(local), mapped_entry(remote)};
    size_t at = 0;
    while (at < table.size()) {
        size_t end = table.find('\n', at);
        if (end == std::string_view::npos)
            end = table.size();
        const auto columns = columns_of(table.substr(at, end - at));
        at = end + 1;
        if (columns.size() <= inodeColumn)
            continue;
        const bool matches = (same_entry(columns[1], plain[0]) && same_entry(columns[2], plain[1])) ||
                             (same_entry(columns[1], mapped[0]) && same_entry(columns[2], mapped[1]));
        if (!matches)
            continue;
        if (columns[stateColumn] != establishedState || columns[inodeColumn] == "0")
            continue;
        uint32_t owner = 0;
        const std::string_view text = columns[ownerColumn];
        const auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), owner);
        if (error == std::errc() && stop == text.data() + text.size())
            return owner;
    }
    return std::nullopt;
}

Admission admit_peer(int socket, uint32_t user, bool anyHost)
{
    sockaddr_in peer{}, own{};
    socklen_t peerSize = sizeof peer, ownSize = sizeof own;
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
        ::getsockname(socket, reinterpret_cast<sockaddr*>(&own), &ownSize) != 0)
        return {false, "the connection has no address"};
    const auto peerEnd = endpoint_of(peer), ownEnd = endpoint_of(own);
    if (!peerEnd || !ownEnd)
        return {false, "not an IPv4 connection"};
    char shown[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, shown, sizeof shown);
    const std::string who = std::string(shown) + ":" + std::to_string(peerEnd->port);
    // The peer's socket is listed with its own end first.
    std::optional<uint32_t> owner = socket_owner_in_table(read_table("/proc/net/tcp"), *peerEnd, *ownEnd);
    if (!owner)
        owner = socket_owner_in_table(read_table("/proc/net/tcp6"), *peerEnd, *ownEnd);
    if (owner) {
        if (*owner == user)
            return {true, {}};
        return {false, who + " belongs to user " + std::to_string(*owner)};
    }
    const bool local = is_loopback(shown) || peerEnd->address == ownEnd->address;
    if (local)
        return {false, who + " is on this machine, but its owner is not listed"};
    if (!anyHost)
        return {false, who + " is on another machine"};
    return {true, {}};
}

} // namespace qz::dbk::server
