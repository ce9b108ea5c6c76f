// Atoms, memory blocks and the socket transport of DDE.
#include "ide/dde/dde.h"

#include "platform/runtime_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace ide::dde {

namespace {

constexpr std::uint32_t message_initiate = 0x3E0;
constexpr std::uint32_t message_terminate = 0x3E1;
constexpr std::uint32_t message_execute = 0x3E8;
constexpr std::uint32_t message_acknowledge = 0x3E4;
constexpr std::size_t packet_header = 20;
constexpr std::size_t largest_packet = 64 * 1024;

struct AtomEntry {
    std::string name;
    int references = 0;
};

std::map<Atom, AtomEntry>& atoms()
{
    static std::map<Atom, AtomEntry> table;
    return table;
}

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::map<MemoryHandle, std::vector<std::uint8_t>>& blocks()
{
    static std::map<MemoryHandle, std::vector<std::uint8_t>> table;
    return table;
}
MemoryHandle next_handle = 0x100;

void put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(std::uint8_t(value >> (8 * i)));
}

std::uint32_t get32(const std::uint8_t* in)
{
    return std::uint32_t(in[0]) | std::uint32_t(in[1]) << 8 | std::uint32_t(in[2]) << 16 | std::uint32_t(in[3]) << 24;
}

std::vector<std::uint8_t> encode(const Packet& packet)
{
    std::vector<std::uint8_t> out;
    put32(out, packet.message);
    put32(out, packet.wparam);
    put32(out, std::uint32_t(std::uint64_t(packet.lparam)));
    put32(out, std::uint32_t(std::uint64_t(packet.lparam) >> 32));
    put32(out, std::uint32_t(packet.data.size()));
    out.insert(out.end(), packet.data.begin(), packet.data.end());
    return out;
}

// Takes one packet off the front of the buffer; false while it is incomplete, and `bad` for a packet too large.
bool decode(std::vector<std::uint8_t>& input, Packet& packet, bool& bad)
{
    bad = false;
    if (input.size() < packet_header)
        return false;
    std::uint32_t length = get32(input.data() + 16);
    if (length > largest_packet) {
        bad = true;
        return false;
    }
    if (input.size() < packet_header + length)
        return false;
    packet.message = get32(input.data());
    packet.wparam = get32(input.data() + 4);
    packet.lparam =
        std::int64_t(std::uint64_t(get32(input.data() + 8)) | std::uint64_t(get32(input.data() + 12)) << 32);
    packet.data.assign(input.begin() + packet_header, input.begin() + std::ptrdiff_t(packet_header + length));
    input.erase(input.begin(), input.begin() + std::ptrdiff_t(packet_header + length));
    return true;
}

bool write_all(int fd, const std::vector<std::uint8_t>& bytes)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t written = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        done += std::size_t(written);
    }
    return true;
}

// The two names of an initiate, each ended by a zero byte.
std::vector<std::uint8_t> names_block(std::string_view service, std::string_view topic)
{
    std::vector<std::uint8_t> data(service.begin(), service.end());
    data.push_back(0);
    data.insert(data.end(), topic.begin(), topic.end());
    data.push_back(0);
    return data;
}

} // namespace

Atom GlobalAddAtom(std::string_view name)
{
    if (name.empty() || name.size() > 255)
        return 0;
    for (auto& [atom, entry] : atoms())
        if (same_name(entry.name, name)) {
            ++entry.references;
            return atom;
        }
    for (Atom atom = 0xC000; atom != 0; ++atom)
        if (!atoms().count(atom)) {
            atoms()[atom] = {std::string(name), 1};
            return atom;
        }
    return 0;
}

Atom GlobalFindAtom(std::string_view name)
{
    for (auto& [atom, entry] : atoms())
        if (same_name(entry.name, name))
            return atom;
    return 0;
}

Atom GlobalDeleteAtom(Atom atom)
{
    auto found = atoms().find(atom);
    if (found == atoms().end())
        return atom;
    if (--found->second.references <= 0)
        atoms().erase(found);
    return 0;
}

int GlobalGetAtomName(Atom atom, char* buffer, int size)
{
    auto found = atoms().find(atom);
    if (found == atoms().end() || size <= 0)
        return 0;
    int length = std::min(int(found->second.name.size()), size - 1);
    std::memcpy(buffer, found->second.name.data(), std::size_t(length));
    buffer[length] = 0;
    return length;
}

MemoryHandle GlobalAlloc(std::span<const std::uint8_t> bytes)
{
    MemoryHandle handle = next_handle++;
    blocks()[handle].assign(bytes.begin(), bytes.end());
    return handle;
}

std::span<const std::uint8_t> GlobalLock(MemoryHandle handle)
{
    auto found = blocks().find(handle);
    if (found == blocks().end())
        return {};
    return found->second;
}

void GlobalUnlock(MemoryHandle) {}

void GlobalFree(MemoryHandle handle)
{
    blocks().erase(handle);
}

bool global_block_exists(MemoryHandle handle)
{
    return blocks().count(handle) != 0;
}

std::int64_t PackDDElParam(std::uint32_t message, std::uint32_t low, std::uint32_t high)
{
    // An execute's parameter is its block's handle alone.
    if (message == message_execute)
        return std::int64_t(high);
    return std::int64_t(std::uint64_t(low) | std::uint64_t(high) << 32);
}

void UnpackDDElParam(std::uint32_t message, std::int64_t lparam, std::uint32_t& low, std::uint32_t& high)
{
    if (message == message_execute) {
        low = 0;
        high = std::uint32_t(std::uint64_t(lparam));
        return;
    }
    low = std::uint32_t(std::uint64_t(lparam));
    high = std::uint32_t(std::uint64_t(lparam) >> 32);
}

std::string socket_path(std::string_view service)
{
    const auto directory =
        qz::platform::trusted_runtime_folder("ksb-dde", qz::platform::OpenFolder::tighten, "DDE services");
    if (!directory)
        return "";
    std::string name;
    for (char c : service)
        name += std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? char(std::tolower(c)) : '_';
    return *directory + "/" + name;
}

DdeServer::~DdeServer()
{
    for (auto& connection : connections_) {
        for (MemoryHandle handle : connection.blocks)
            GlobalFree(handle);
        close(connection.fd);
    }
    if (listen_fd_ >= 0) {
        close(listen_fd_);
        unlink(path_.c_str());
    }
}

namespace {

// The address of a service's socket; false when the path cannot be made or does not fit.
bool service_address(std::string_view service, std::string& path, sockaddr_un& address)
{
    path = socket_path(service);
    address = {};
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

} // namespace

bool DdeServer::listen(std::string_view service)
{
    std::string path;
    sockaddr_un address;
    if (!service_address(service, path, address))
        return false;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return false;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // A socket left by a program that ended is taken over; one with a live server is not. The probe does not
        // wait: a live server that is busy elsewhere (its queue of connections full) answers "try again", and
        // waiting for it would hold up this program's start for as long as the other is busy.
        int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        bool alive = false;
        if (probe >= 0) {
            int connected = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
            alive = connected == 0 || errno == EAGAIN || errno == EINPROGRESS;
        }
        if (probe >= 0)
            close(probe);
        struct stat info {};
        if (alive || lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode) || unlink(path.c_str()) != 0 ||
            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd);
            return false;
        }
    }
    chmod(path.c_str(), 0600);
    if (::listen(fd, 8) != 0) {
        close(fd);
        unlink(path.c_str());
        return false;
    }
    listen_fd_ = fd;
    path_ = path;
    return true;
}

std::vector<int> DdeServer::connection_fds() const
{
    std::vector<int> fds;
    for (auto& connection : connections_)
        fds.push_back(connection.fd);
    return fds;
}

void DdeServer::read_from(Connection& connection, const std::function<void(const IncomingMessage&)>& deliver,
                          bool& closed)
{
    std::uint8_t buffer[4096];
    while (true) {
        ssize_t count = recv(connection.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (count > 0) {
            connection.input.insert(connection.input.end(), buffer, buffer + count);
            if (connection.input.size() > largest_packet + packet_header) {
                closed = true;
                break;
            }
            continue;
        }
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            closed = true;
        break;
    }
    Packet packet;
    bool bad = false;
    while (decode(connection.input, packet, bad)) {
        IncomingMessage message{packet.message, connection.window, 0};
        if (packet.message == message_initiate) {
            // The names become atoms of this program only when they already are; others give 0.
            std::string_view names(reinterpret_cast<const char*>(packet.data.data()), packet.data.size());
            std::size_t split = names.find('\0');
            std::string_view service = names.substr(0, split);
            std::string_view topic = split == std::string_view::npos ? "" : names.substr(split + 1);
            topic = topic.substr(0, topic.find('\0'));
            message.lparam = PackDDElParam(message_initiate, GlobalFindAtom(service), GlobalFindAtom(topic));
        } else if (packet.message == message_execute) {
            MemoryHandle handle = packet.data.empty() ? 0 : GlobalAlloc(packet.data);
            if (handle)
                connection.blocks.push_back(handle);
            message.lparam = PackDDElParam(message_execute, 0, handle);
        } else {
            message.lparam = packet.lparam;
        }
        deliver(message);
    }
    if (bad)
        closed = true;
}

void DdeServer::poll(const std::function<void(const IncomingMessage&)>& deliver)
{
    while (listen_fd_ >= 0) {
        int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            break;
        ucred peer{};
        socklen_t size = sizeof peer;
        if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != geteuid()) {
            ++refused_;
            close(fd);
            continue;
        }
        connections_.push_back({fd, next_window_++, {}, {}});
    }
    for (std::size_t i = 0; i < connections_.size();) {
        bool closed = false;
        std::uintptr_t window = connections_[i].window;
        read_from(connections_[i], deliver, closed);
        // `deliver` may have posted to (and so changed) the connections: find this one again.
        auto found = std::find_if(connections_.begin(), connections_.end(),
                                  [window](const Connection& c) { return c.window == window; });
        if (found == connections_.end())
            continue;
        if (closed) {
            for (MemoryHandle handle : found->blocks)
                GlobalFree(handle);
            close(found->fd);
            connections_.erase(found);
            continue;
        }
        i = std::size_t(found - connections_.begin()) + 1;
    }
}

bool DdeServer::post(std::uintptr_t client, std::uint32_t message, std::uintptr_t wparam, std::int64_t lparam)
{
    auto found = std::find_if(connections_.begin(), connections_.end(),
                              [client](const Connection& c) { return c.window == client; });
    if (found == connections_.end())
        return false;
    Packet packet{message, std::uint32_t(wparam), lparam, {}};
    if (message == message_acknowledge) {
        // The acknowledgement of an execute hands its block back: the client frees it.
        std::uint32_t status, handle;
        UnpackDDElParam(message, lparam, status, handle);
        if (auto block = std::find(found->blocks.begin(), found->blocks.end(), handle); block != found->blocks.end()) {
            GlobalFree(handle);
            found->blocks.erase(block);
        }
    }
    return write_all(found->fd, encode(packet));
}

DdeClient::~DdeClient()
{
    disconnect();
}

bool DdeClient::connect(std::string_view service)
{
    disconnect();
    std::string path;
    sockaddr_un address;
    if (!service_address(service, path, address))
        return false;
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0)
        return false;
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        disconnect();
        return false;
    }
    return true;
}

void DdeClient::disconnect()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    input_.clear();
}

bool DdeClient::send(const Packet& packet)
{
    return fd_ >= 0 && write_all(fd_, encode(packet));
}

std::optional<Packet> DdeClient::receive(int timeout_ms)
{
    Packet packet;
    bool bad = false;
    while (fd_ >= 0) {
        if (decode(input_, packet, bad))
            return packet;
        if (bad)
            return std::nullopt;
        pollfd descriptor{fd_, POLLIN, 0};
        if (::poll(&descriptor, 1, timeout_ms) <= 0)
            return std::nullopt;
        std::uint8_t buffer[4096];
        ssize_t count = recv(fd_, buffer, sizeof buffer, 0);
        if (count <= 0)
            return std::nullopt;
        input_.insert(input_.end(), buffer, buffer + count);
    }
    return std::nullopt;
}

bool DdeClient::initiate(std::string_view service, std::string_view topic, int timeout_ms)
{
    if (!send({message_initiate, 0, 0, names_block(service, topic)}))
        return false;
    auto answer = receive(timeout_ms);
    return answer && answer->message == message_acknowledge;
}

std::optional<Packet> DdeClient::execute(std::string_view command, int timeout_ms)
{
    std::vector<std::uint8_t> block(command.begin(), command.end());
    block.push_back(0);
    if (!send({message_execute, 0, 0, block}))
        return std::nullopt;
    auto answer = receive(timeout_ms);
    if (!answer || answer->message != message_acknowledge)
        return std::nullopt;
    return answer;
}

bool DdeClient::terminate(int timeout_ms)
{
    if (!send({message_terminate, 0, 0, {}}))
        return false;
    auto answer = receive(timeout_ms);
    return answer && answer->message == message_terminate;
}

} // namespace ide::dde
