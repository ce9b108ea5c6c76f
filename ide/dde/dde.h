// DDE between programs of one user on this host: global atoms, global memory blocks and window messages carried over
// a Unix-domain socket of that user.
//
// A server listens on a socket named after its service in a directory that only the user may enter (mode 0700, the
// socket 0600) and accepts a connection only from a peer of the same user, which the kernel vouches for. Each
// connection stands for one client window. A packet is
//   message (4 bytes), wparam (4), lparam (8), data length (4), data,
// little-endian. An initiate carries the service and topic names; the server turns them into its own atoms, and a
// name that is no atom there gives atom 0, which matches nothing. An execute carries the command block, which the
// server keeps as a global memory block whose handle travels in lparam until the acknowledgement hands it back.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ide::dde {

using Atom = std::uint16_t;

// Global atoms of this program: 0 for an empty name or a failure; adding a name again counts a reference.
Atom GlobalAddAtom(std::string_view name);
Atom GlobalFindAtom(std::string_view name);
Atom GlobalDeleteAtom(Atom atom); // 0 on success
// Copies the name into the buffer (ended by a zero byte); returns its length, 0 for an unknown atom.
int GlobalGetAtomName(Atom atom, char* buffer, int size);

// Global memory blocks: a handle names a block of bytes until it is freed.
using MemoryHandle = std::uint32_t;
MemoryHandle GlobalAlloc(std::span<const std::uint8_t> bytes);
// The block's bytes; empty for a handle that names no block.
std::span<const std::uint8_t> GlobalLock(MemoryHandle handle);
void GlobalUnlock(MemoryHandle handle);
void GlobalFree(MemoryHandle handle);
bool global_block_exists(MemoryHandle handle);

// The two halves of an lparam as DDE packs them: low word of status or atoms, high part a handle.
std::int64_t PackDDElParam(std::uint32_t message, std::uint32_t low, std::uint32_t high);
void UnpackDDElParam(std::uint32_t message, std::int64_t lparam, std::uint32_t& low, std::uint32_t& high);

struct Packet {
    std::uint32_t message = 0;
    std::uint32_t wparam = 0;
    std::int64_t lparam = 0;
    std::vector<std::uint8_t> data;
};

// What the server hands the program: a message as a window receives it, from the client window `client`.
struct IncomingMessage {
    std::uint32_t message;
    std::uintptr_t client;
    std::int64_t lparam;
};

// The socket of a service for this user, in "ksb-dde-<user id>" of XDG_RUNTIME_DIR or else of /tmp; the directory is
// made when missing and closed to others when it is this user's. Empty, after a line on the standard error stream
// that says why, when the directory is another user's, a link or cannot be made.
std::string socket_path(std::string_view service);

class DdeServer {
public:
    DdeServer() = default;
    ~DdeServer();
    DdeServer(const DdeServer&) = delete;
    DdeServer& operator=(const DdeServer&) = delete;

    // Listens for the service; false when the socket cannot be made (another running server keeps it).
    bool listen(std::string_view service);
    int fd() const { return listen_fd_; }
    // Accepts waiting peers and reads what they sent, handing every complete message to `deliver`. Never blocks.
    void poll(const std::function<void(const IncomingMessage&)>& deliver);
    // Descriptors to wait on beside the listening socket.
    std::vector<int> connection_fds() const;
    // Sends a message to a client window; false when the client is gone.
    bool post(std::uintptr_t client, std::uint32_t message, std::uintptr_t wparam, std::int64_t lparam);
    int refused_peers() const { return refused_; }
    int client_count() const { return int(connections_.size()); }

private:
    struct Connection {
        int fd;
        std::uintptr_t window;
        std::vector<std::uint8_t> input;
        std::vector<MemoryHandle> blocks; // execute blocks not yet acknowledged
    };
    void read_from(Connection& connection, const std::function<void(const IncomingMessage&)>& deliver, bool& closed);
    int listen_fd_ = -1;
    std::string path_;
    std::vector<Connection> connections_;
    std::uintptr_t next_window_ = 0x20000;
    int refused_ = 0;
};

// A client of a DDE server, as the shell or a second program is. Every wait is bounded.
class DdeClient {
public:
    ~DdeClient();
    bool connect(std::string_view service);
    bool send(const Packet& packet);
    // The next packet from the server, waiting at most `timeout_ms`.
    std::optional<Packet> receive(int timeout_ms);
    void disconnect();

    // A conversation: initiate and wait for the acknowledgement; execute a command and wait for its acknowledgement.
    bool initiate(std::string_view service, std::string_view topic, int timeout_ms);
    std::optional<Packet> execute(std::string_view command, int timeout_ms);
    bool terminate(int timeout_ms);

private:
    int fd_ = -1;
    std::vector<std::uint8_t> input_;
};

} // namespace ide::dde
