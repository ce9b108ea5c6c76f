#include "platform/debug_port.h"

#include "platform/runtime_folders.h"

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qz::debug_port {
namespace {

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

// Takes a descriptor that comes with the first bytes; any other is closed.
bool read_all(int socket, void* buffer, size_t size, int* descriptor = nullptr)
{
    auto* next = static_cast<uint8_t*>(buffer);
    while (size > 0) {
        iovec piece = {next, size};
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
        msghdr message = {};
        message.msg_iov = &piece;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC);
        for (cmsghdr* part = CMSG_FIRSTHDR(&message); got > 0 && part; part = CMSG_NXTHDR(&message, part)) {
            if (part->cmsg_level != SOL_SOCKET || part->cmsg_type != SCM_RIGHTS)
                continue;
            int passed = -1;
            std::memcpy(&passed, CMSG_DATA(part), sizeof passed);
            if (descriptor && *descriptor < 0)
                *descriptor = passed;
            else
                close(passed);
        }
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
    return platform::trusted_runtime_folder("qzrun", platform::OpenFolder::refuse, "debugging ports");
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
    int descriptor = -1;
    const bool received = receive(socket, header, body, descriptor);
    if (descriptor >= 0)
        close(descriptor);
    return received;
}

bool receive(int socket, Header& header, std::vector<uint8_t>& body, int& descriptor)
{
    descriptor = -1;
    if (!read_all(socket, &header, sizeof header, &descriptor) || header.size > max_body_size)
        return false;
    body.resize(header.size);
    return read_all(socket, body.data(), body.size());
}

bool send_with_descriptor(int socket, Message kind, std::span<const uint8_t> body, int descriptor)
{
    Header header{kind, static_cast<uint32_t>(body.size())};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    iovec piece = {&header, sizeof header};
    msghdr message = {};
    message.msg_iov = &piece;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* part = CMSG_FIRSTHDR(&message);
    part->cmsg_level = SOL_SOCKET;
    part->cmsg_type = SCM_RIGHTS;
    part->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(part), &descriptor, sizeof descriptor);
    ssize_t sent;
    while ((sent = sendmsg(socket, &message, MSG_NOSIGNAL)) < 0 && errno == EINTR) {
    }
    if (sent != static_cast<ssize_t>(sizeof header))
        return false;
    iovec rest[] = {{const_cast<uint8_t*>(body.data()), body.size()}};
    return write_all(socket, rest, 1);
}

bool make_socket_pair(int sockets[2])
{
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
        return false;
    for (int i = 0; i < 2; ++i) {
        if (sockets[i] > 2)
            continue;
        const int moved = fcntl(sockets[i], F_DUPFD_CLOEXEC, 3);
        close(sockets[i]);
        sockets[i] = moved;
    }
    if (sockets[0] >= 0 && sockets[1] >= 0)
        return true;
    for (int i = 0; i < 2; ++i)
        if (sockets[i] >= 0)
            close(sockets[i]);
    return false;
}

std::string descriptor_setting(int socket, bool debug_children)
{
    return std::string(descriptor_variable) + "=" + std::to_string(socket) + (debug_children ? "+" : "");
}

Debugger parse_descriptor_setting(const char* value)
{
    char* end = nullptr;
    const long socket = std::strtol(value, &end, 10);
    const bool children = *end == '+';
    if (end == value || *(end + children) != '\0' || socket <= 2 || socket > INT32_MAX)
        return {};
    return {static_cast<int>(socket), children};
}

// Windows' rules: blanks part arguments outside quotes; backslashes are literal unless a quote follows them, when
// each pair gives one backslash and an odd one makes the quote literal.
std::vector<std::string> split_command_line(std::string_view line)
{
    std::vector<std::string> arguments;
    size_t i = 0;
    const auto is_blank = [&](size_t at) { return line[at] == ' ' || line[at] == '\t'; };
    while (i < line.size()) {
        while (i < line.size() && is_blank(i))
            ++i;
        if (i == line.size())
            break;
        std::string argument;
        bool quoted = false;
        while (i < line.size() && (quoted || !is_blank(i))) {
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\')
                ++backslashes, ++i;
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1)
                    argument += '"';
                else
                    quoted = !quoted;
                ++i;
            } else {
                argument.append(backslashes, '\\');
                if (i < line.size() && (quoted || !is_blank(i)))
                    argument += line[i++];
            }
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

namespace {

std::vector<char*> pointers_to(std::vector<std::string>& texts)
{
    std::vector<char*> pointers;
    for (std::string& text : texts)
        pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

} // namespace

namespace {

// A file of no name that holds the texts, each followed by a zero, read from its start; -1 when it cannot be made.
int environment_file(const std::vector<std::string>& variables)
{
    const int file = memfd_create("qzrun-environment", MFD_CLOEXEC);
    if (file < 0)
        return -1;
    std::string block;
    for (const std::string& variable : variables)
        block.append(variable).push_back('\0');
    size_t written = 0;
    while (written < block.size()) {
        const ssize_t n = write(file, block.data() + written, block.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(file);
            return -1;
        }
        written += static_cast<size_t>(n);
    }
    if (lseek(file, 0, SEEK_SET) != 0) {
        close(file);
        return -1;
    }
    return file;
}

bool is_starters_variable(std::string_view variable)
{
    for (const char* name : {descriptor_variable, environment_variable})
        if (variable.starts_with(name) && variable.size() > std::strlen(name) && variable[std::strlen(name)] == '=')
            return true;
    return false;
}

} // namespace

std::vector<std::string> host_environment()
{
    std::vector<std::string> variables;
    for (char** variable = environ; *variable; ++variable)
        if (!is_starters_variable(*variable))
            variables.emplace_back(*variable);
    return variables;
}

std::optional<std::vector<std::string>> take_program_environment()
{
    const char* value = std::getenv(environment_variable);
    if (!value)
        return std::nullopt;
    int file = -1;
    const auto [end, error] = std::from_chars(value, value + std::strlen(value), file);
    const bool named = error == std::errc() && *end == '\0' && file > 2;
    unsetenv(environment_variable);
    std::vector<std::string> variables;
    if (!named)
        return variables;
    struct stat status {};
    // Only a regular file (the starter's own) is read, and no more of it than it holds.
    if (fstat(file, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(file);
        return variables;
    }
    std::string block(static_cast<size_t>(status.st_size), '\0');
    size_t got = 0;
    while (got < block.size()) {
        const ssize_t n = pread(file, block.data() + got, block.size() - got, static_cast<off_t>(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        got += static_cast<size_t>(n);
    }
    close(file);
    block.resize(got);
    for (size_t at = 0; at < block.size();) {
        const size_t stop = std::min(block.find('\0', at), block.size());
        if (stop > at)
            variables.emplace_back(block.substr(at, stop - at));
        at = stop + 1;
    }
    return variables;
}

Started start_program(const std::vector<std::string>& given_arguments,
                      const std::vector<std::string>& given_environment, const char* directory, int socket,
                      const std::vector<std::string>* program_environment)
{
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return {0, errno};
    std::vector<std::string> arguments = given_arguments, environment = given_environment;
    const int environment_descriptor = program_environment ? environment_file(*program_environment) : -1;
    if (program_environment && environment_descriptor < 0) {
        const int error = errno;
        close(report[0]);
        close(report[1]);
        return {0, error ? error : ENOMEM};
    }
    if (environment_descriptor >= 0)
        environment.push_back(std::string(environment_variable) + "=" + std::to_string(environment_descriptor));
    const auto argv = pointers_to(arguments);
    const auto envp = pointers_to(environment);
    const pid_t child = fork();
    if (child == 0) {
        // Only what is safe after a fork: the socket and the environment's file stay open across exec, nothing
        // else does.
        if (socket >= 0)
            fcntl(socket, F_SETFD, 0);
        if (environment_descriptor >= 0)
            fcntl(environment_descriptor, F_SETFD, 0);
        if (!directory || chdir(directory) == 0)
            execve(argv[0], argv.data(), envp.data());
        const int error = errno;
        [[maybe_unused]] auto ignored = write(report[1], &error, sizeof error);
        _exit(127);
    }
    const int fork_error = errno;
    if (environment_descriptor >= 0)
        close(environment_descriptor);
    close(report[1]);
    int error = 0;
    const bool failed = child < 0 || read(report[0], &error, sizeof error) == sizeof error;
    close(report[0]);
    if (!failed)
        return {static_cast<uint32_t>(child), 0};
    if (child > 0)
        waitpid(child, nullptr, 0);
    return {0, child < 0 ? fork_error : error};
}

} // namespace qz::debug_port
