#include "platform/debug_port.h"

#include <cerrno>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace qz::debug_port {
namespace {

// The directory is trusted only when it is ours, not a link, and closed to everyone else.
bool is_private_directory(const std::string& path)
{
    struct stat status = {};
    return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) && status.st_uid == getuid() &&
           (status.st_mode & 077) == 0;
}

bool write_all(int socket, iovec* pieces, int count)
{
    while (count > 0) {
        msghdr message = {};
        message.msg_iov = pieces;
        message.msg_iovlen = static_cast<size_t>(count);
        const ssize_t written = sendmsg(socket, &message, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        size_t left = static_cast<size_t>(written);
        while (count > 0 && left >= pieces->iov_len) {
            left -= pieces->iov_len;
            ++pieces;
            --count;
        }
        if (count > 0) {
            pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + left;
            pieces->iov_len -= left;
        }
    }
    return true;
}

bool read_all(int socket, void* buffer, size_t size)
{
    auto* next = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        const ssize_t got = recv(socket, next, size, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        next += got;
        size -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace

std::optional<std::string> directory()
{
    const std::string path = "/tmp/qzrun-" + std::to_string(getuid());
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::nullopt;
    if (!is_private_directory(path))
        return std::nullopt;
    return path;
}

std::string socket_path(const std::string& directory, uint32_t process_id)
{
    return directory + "/" + std::to_string(process_id);
}

bool send(int socket, Message kind, std::span<const uint8_t> body)
{
    return send(socket, kind, body, {});
}

bool send(int socket, Message kind, std::span<const uint8_t> first, std::span<const uint8_t> second)
{
    Header header{kind, static_cast<uint32_t>(first.size() + second.size())};
    iovec pieces[] = {{&header, sizeof header},
                      {const_cast<uint8_t*>(first.data()), first.size()},
                      {const_cast<uint8_t*>(second.data()), second.size()}};
    return write_all(socket, pieces, 3);
}

bool receive(int socket, Header& header, std::vector<uint8_t>& body)
{
    if (!read_all(socket, &header, sizeof header) || header.size > max_body_size)
        return false;
    body.resize(header.size);
    return read_all(socket, body.data(), body.size());
}

} // namespace qz::debug_port
