#include "support/dkorbev41/orb_event_socket.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <sys/socket.h>
#include <unistd.h>

namespace qz::orbev {

Socket& Socket::operator=(Socket&& other) noexcept
{
    if (this != &other) {
        if (descriptor_ >= 0)
            ::close(descriptor_);
        descriptor_ = other.release();
    }
    return *this;
}

Socket::~Socket()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

int Socket::release()
{
    const int descriptor = descriptor_;
    descriptor_ = -1;
    return descriptor;
}

std::optional<sockaddr_in> parse_address(std::string_view text)
{
    const size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string host(text.substr(0, colon));
    const std::string_view port_text = text.substr(colon + 1);
    unsigned port = 0;
    const auto [end, error] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (port_text.empty() || error != std::errc() || end != port_text.data() + port_text.size() || port > 65535)
        return std::nullopt;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1)
        return std::nullopt;
    return address;
}

std::string address_text(const sockaddr_in& address)
{
    char host[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    return std::string(host) + ":" + std::to_string(ntohs(address.sin_port));
}

bool send_all(int socket, platform::ByteSpan bytes)
{
    while (!bytes.empty()) {
        const ssize_t sent = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent <= 0)
            return false;
        bytes = bytes.subspan(static_cast<size_t>(sent));
    }
    return true;
}

bool send_frame(int socket, FrameType type, const platform::Bytes& body)
{
    return send_all(socket, encode_frame(type, body));
}

namespace {

bool receive_exactly(int socket, uint8_t* place, size_t size)
{
    while (size > 0) {
        const ssize_t received = ::recv(socket, place, size, 0);
        if (received < 0 && errno == EINTR)
            continue;
        if (received <= 0)
            return false;
        place += received;
        size -= static_cast<size_t>(received);
    }
    return true;
}

} // namespace

std::optional<Frame> receive_frame(int socket)
{
    uint8_t header_bytes[frame_header_size];
    if (!receive_exactly(socket, header_bytes, sizeof header_bytes))
        return std::nullopt;
    const std::optional<FrameHeader> header = decode_frame_header(header_bytes);
    if (!header)
        return std::nullopt;
    Frame frame{header->type, platform::Bytes(header->body_size)};
    if (!receive_exactly(socket, frame.body.data(), frame.body.size()))
        return std::nullopt;
    return frame;
}

} // namespace qz::orbev
