// The stream sockets under the listener and the sender: whole frames in, whole frames out.
#pragma once

#include "support/dkorbev41/orb_event_wire.h"

#include <netinet/in.h>

#include <optional>
#include <string>
#include <string_view>

namespace qz::orbev {

// Owns a descriptor.
class Socket {
public:
    Socket() = default;
    explicit Socket(int descriptor) : descriptor_(descriptor) {}
    Socket(Socket&& other) noexcept : descriptor_(other.release()) {}
    Socket& operator=(Socket&& other) noexcept;
    ~Socket();

    int get() const { return descriptor_; }
    bool is_open() const { return descriptor_ >= 0; }
    int release();

private:
    int descriptor_ = -1;
};

// "a.b.c.d:port", the port at most 65535.
std::optional<sockaddr_in> parse_address(std::string_view text);
std::string address_text(const sockaddr_in& address);

// The whole of `bytes`, however many sends it takes; false when the peer is gone.
bool send_all(int socket, platform::ByteSpan bytes);
bool send_frame(int socket, FrameType type, const platform::Bytes& body);

struct Frame {
    FrameType type;
    platform::Bytes body;
};
// Nothing at the end of the stream, on an error, or for a malformed header.
std::optional<Frame> receive_frame(int socket);

} // namespace qz::orbev
