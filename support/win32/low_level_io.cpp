// What a Windows C library offers below <stdio.h>: <io.h>, <sys/stat.h>, <direct.h>, <process.h> and their kin, and
// the message texts of the system. Text mode reads a carriage return and line feed as a line feed and ends the file at
// Ctrl-Z, and writes a line feed as both; binary mode passes bytes as they are. The current folder of the guest is that
// of the host process.
#include "support/win32/low_level_io.h"

#include "platform/paths.h"
#include "support/win32/crt/formats.h"
#include "support/win32/process.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace qz::win32 {

Descriptors::Descriptors() : table_(3)
{
    for (uint32_t number = 0; number < 3; ++number)
        table_[number].stream = Streams::standard_input + number;
}

Descriptors::~Descriptors()
{
    for (const Descriptor& descriptor : table_)
        if (descriptor.host_file >= 0)
            ::close(descriptor.host_file);
}

Descriptor* Descriptors::find(int32_t number)
{
    if (number < 0 || static_cast<size_t>(number) >= table_.size() || !table_[number].is_open())
        return nullptr;
    return &table_[number];
}

int32_t Descriptors::number_of_stream(uint32_t stream) const
{
    for (size_t number = 0; number < table_.size(); ++number)
        if (table_[number].stream == stream)
            return static_cast<int32_t>(number);
    return -1;
}

int32_t Descriptors::add(const Descriptor& descriptor)
{
    int32_t number = 0;
    while (static_cast<size_t>(number) < table_.size() && table_[number].is_open())
        ++number;
    if (number == limit)
        return -1;
    put(number, descriptor);
    return number;
}

void Descriptors::put(int32_t number, const Descriptor& descriptor)
{
    if (static_cast<size_t>(number) >= table_.size())
        table_.resize(number + 1);
    close(number);
    table_[number] = descriptor;
}

int Descriptors::close(int32_t number)
{
    Descriptor& descriptor = table_[number];
    int result = descriptor.host_file >= 0 ? ::close(descriptor.host_file) : 0;
    descriptor = {};
    return result;
}

namespace {

// The flags of <fcntl.h> and <sys/stat.h> as the guest spells them.
namespace guest {
constexpr int32_t access_mask = 0x0003, write_only = 0x0001, read_write = 0x0002;
constexpr int32_t append = 0x0008, temporary = 0x0040, create = 0x0100, truncate = 0x0200, exclusive = 0x0400;
constexpr int32_t text = 0x4000, binary = 0x8000;

constexpr uint16_t type_directory = 0x4000, type_device = 0x2000, type_pipe = 0x1000, type_regular = 0x8000;
constexpr uint16_t may_read = 0x0100, may_write = 0x0080, may_execute = 0x0040;

constexpr int32_t check_write = 2, check_read = 4;
} // namespace guest

constexpr char end_mark = 0x1A;

// The number that <errno.h> has for what went wrong on the host.
int guest_error(int host_error)
{
    switch (host_error) {
    case ENOTDIR:
    case EISDIR:
    case ENOTEMPTY:
    case EPERM:
    case EROFS: return EACCES;
    case ENAMETOOLONG: return ENOENT;
    case EOVERFLOW:
    case ESPIPE: return EINVAL;
    default: return host_error;
    }
}

template <typename T>
T fail(Process& process, int error, T result)
{
    set_errno(process, guest_error(error));
    return result;
}

int fail(Process& process, int error)
{
    return fail(process, error, -1);
}

Descriptors& descriptors(Process& process)
{
    return process.c_library.descriptors;
}

// Null, with EBADF, for a number that is not open or whose stream has been closed.
Descriptor* open_descriptor(Process& process, int32_t number)
{
    Descriptor* descriptor = descriptors(process).find(number);
    if (descriptor && descriptor->stream) {
        try {
            process.c_library.streams[descriptor->stream];
        } catch (const AccessFault&) {
            descriptor = nullptr;
        }
    }
    if (!descriptor)
        set_errno(process, EBADF);
    return descriptor;
}

std::FILE* stream_of(Process& process, const Descriptor& descriptor)
{
    return process.c_library.streams[descriptor.stream];
}

// The host's descriptor under the file, or -1 for a stream that has none.
int host_file_of(Process& process, const Descriptor& descriptor)
{
    if (descriptor.host_file >= 0)
        return descriptor.host_file;
    std::FILE* file = stream_of(process, descriptor);
    std::fflush(file);
    return ::fileno(file);
}

std::string host_path(std::string_view name)
{
    return platform::resolve_path(name).value_or(platform::resolve_new_path(name));
}

// A file or a folder that is there, found in any letter case.
std::optional<std::string> existing_path(std::string_view name)
{
    if (std::optional<std::string> file = platform::resolve_path(name))
        return file;
    std::string folder = platform::resolve_new_path(std::string(name) + "/x");
    folder.pop_back();
    struct stat status;
    if (name.empty() || ::stat(folder.c_str(), &status) != 0)
        return std::nullopt;
    return folder;
}

// Opening and closing

int open_host_file(const std::string& path, int32_t flags, int32_t permission)
{
    int host_flags = O_CLOEXEC;
    switch (flags & guest::access_mask) {
    case 0: host_flags |= O_RDONLY; break;
    case guest::write_only: host_flags |= O_WRONLY; break;
    default: host_flags |= O_RDWR; break;
    }
    host_flags |= (flags & guest::append ? O_APPEND : 0) | (flags & guest::create ? O_CREAT : 0) |
                  (flags & guest::truncate ? O_TRUNC : 0) | (flags & guest::exclusive ? O_EXCL : 0);
    int file = ::open(path.c_str(), host_flags, permission & guest::may_write ? 0666 : 0444);
    struct stat status;
    if (file >= 0 && ::fstat(file, &status) == 0 && S_ISDIR(status.st_mode)) {
        ::close(file);
        errno = EACCES;
        return -1;
    }
    return file;
}

int32_t open_file(Process& process, String name, int32_t flags, Arguments rest)
{
    if ((flags & guest::access_mask) == guest::access_mask || (flags & guest::text && flags & guest::binary))
        return fail(process, EINVAL);
    int32_t permission = flags & guest::create ? rest.take<int32_t>() : guest::may_write;
    const std::string path = host_path(name);
    int file = open_host_file(path, flags, permission);
    if (file < 0)
        return fail(process, errno);
    if (flags & guest::temporary)
        ::unlink(path.c_str());
    int32_t number = descriptors(process).add({.host_file = file, .is_text = !(flags & guest::binary)});
    if (number < 0) {
        ::close(file);
        return fail(process, EMFILE);
    }
    return number;
}

// A wide name in the guest's memory, each character in UTF-8.
std::string narrow_name(Process& process, Address name)
{
    std::u16string wide;
    for (Address next = name;; next += 2) {
        char16_t character = process.memory.load<char16_t>(next);
        if (!character)
            break;
        wide += character;
    }
    std::string text;
    for (size_t position = 0; position < wide.size(); ++position) {
        uint32_t code = wide[position];
        if (code >= 0xD800 && code < 0xDC00 && position + 1 < wide.size() && wide[position + 1] >= 0xDC00 &&
            wide[position + 1] < 0xE000)
            code = 0x10000 + ((code - 0xD800) << 10) + (wide[++position] - 0xDC00);
        if (code < 0x80) {
            text += static_cast<char>(code);
        } else if (code < 0x800) {
            text += static_cast<char>(0xC0 | code >> 6);
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            text += static_cast<char>(0xE0 | code >> 12);
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            text += static_cast<char>(0xF0 | code >> 18);
            text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return text;
}

int32_t open_wide_name(Process& process, Address name, int32_t flags, Arguments rest)
{
    const std::string text = narrow_name(process, name);
    return open_file(process, String{text, name}, flags, rest);
}

int32_t create_file(Process& process, String name, int32_t permission)
{
    const std::string path = host_path(name);
    int file = open_host_file(path, guest::read_write | guest::create | guest::truncate, permission);
    if (file < 0)
        return fail(process, errno);
    int32_t number = descriptors(process).add({.host_file = file});
    if (number < 0) {
        ::close(file);
        return fail(process, EMFILE);
    }
    return number;
}

int close_file(Process& process, int32_t number)
{
    if (!open_descriptor(process, number))
        return -1;
    return descriptors(process).close(number) == 0 ? 0 : fail(process, errno);
}

// A copy reads and writes the same file, in the same mode.
std::optional<Descriptor> copy_of(Process& process, const Descriptor& descriptor)
{
    Descriptor copy{.host_file = -1, .stream = descriptor.stream, .is_text = descriptor.is_text};
    if (descriptor.host_file >= 0 && (copy.host_file = ::fcntl(descriptor.host_file, F_DUPFD_CLOEXEC, 0)) < 0) {
        fail(process, errno);
        return std::nullopt;
    }
    return copy;
}

int32_t duplicate(Process& process, int32_t number)
{
    const Descriptor* descriptor = open_descriptor(process, number);
    std::optional<Descriptor> copy = descriptor ? copy_of(process, *descriptor) : std::nullopt;
    if (!copy)
        return -1;
    int32_t result = descriptors(process).add(*copy);
    if (result < 0) {
        if (copy->host_file >= 0)
            ::close(copy->host_file);
        return fail(process, EMFILE);
    }
    return result;
}

int duplicate_onto(Process& process, int32_t number, int32_t target)
{
    const Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    if (target < 0 || target >= Descriptors::limit)
        return fail(process, EBADF);
    if (target == number)
        return 0;
    std::optional<Descriptor> copy = copy_of(process, *descriptor);
    if (!copy)
        return -1;
    descriptors(process).put(target, *copy);
    return 0;
}

// Reading and writing

// Up to `size` bytes as the file has them, with a byte pushed back first.
int64_t read_raw(Process& process, Descriptor& descriptor, uint8_t* buffer, uint32_t size)
{
    uint32_t done = 0;
    if (size > 0 && descriptor.pushed_back >= 0) {
        buffer[done++] = static_cast<uint8_t>(std::exchange(descriptor.pushed_back, -1));
        if (descriptor.host_file >= 0)
            return done; // what follows may not be there yet
    }
    if (descriptor.host_file < 0)
        return done + std::fread(buffer + done, 1, size - done, stream_of(process, descriptor));
    ssize_t count;
    do
        count = ::read(descriptor.host_file, buffer + done, size - done);
    while (count < 0 && errno == EINTR);
    return count < 0 ? count : done + count;
}

int read_byte(Process& process, Descriptor& descriptor)
{
    uint8_t byte;
    return read_raw(process, descriptor, &byte, 1) == 1 ? byte : -1;
}

// Turns the `size` bytes at `buffer` into what a text-mode read returns and gives their new number.
uint32_t translate_read_text(Process& process, Descriptor& descriptor, uint8_t* buffer, uint32_t size)
{
    uint32_t kept = 0;
    for (uint32_t position = 0; position < size; ++position) {
        uint8_t byte = buffer[position];
        if (byte == end_mark) {
            descriptor.at_end_mark = true;
            break;
        }
        if (byte == '\r') {
            int next = position + 1 < size ? buffer[position + 1] : read_byte(process, descriptor);
            if (next == '\n') {
                byte = '\n';
                ++position;
            } else if (position + 1 >= size && next >= 0) {
                descriptor.pushed_back = next;
            }
        }
        buffer[kept++] = byte;
    }
    return kept;
}

int32_t read_file(Process& process, int32_t number, Address buffer, uint32_t size)
{
    Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    size = std::min<uint32_t>(size, INT32_MAX);
    std::span<uint8_t> target = process.memory.writable(buffer, size);
    if (descriptor->is_text && descriptor->at_end_mark)
        return 0;
    // A text line end that the read split in two is still one line feed, so a text read that gives nothing but
    // a lone return is tried again.
    while (true) {
        int64_t count = read_raw(process, *descriptor, target.data(), size);
        if (count < 0)
            return fail(process, errno);
        if (!descriptor->is_text || count == 0)
            return static_cast<int32_t>(count);
        uint32_t kept = translate_read_text(process, *descriptor, target.data(), static_cast<uint32_t>(count));
        if (kept > 0 || descriptor->at_end_mark)
            return static_cast<int32_t>(kept);
    }
}

bool write_raw(Process& process, const Descriptor& descriptor, std::span<const uint8_t> bytes)
{
    if (descriptor.host_file < 0)
        return std::fwrite(bytes.data(), 1, bytes.size(), stream_of(process, descriptor)) == bytes.size();
    while (!bytes.empty()) {
        ssize_t count = ::write(descriptor.host_file, bytes.data(), bytes.size());
        if (count < 0 && errno != EINTR)
            return false;
        if (count > 0)
            bytes = bytes.subspan(count);
    }
    return true;
}

int32_t write_file(Process& process, int32_t number, Address buffer, uint32_t size)
{
    const Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    size = std::min<uint32_t>(size, INT32_MAX);
    std::span<const uint8_t> bytes = process.memory.readable(buffer, size);
    std::vector<uint8_t> text;
    if (descriptor->is_text) {
        for (uint8_t byte : bytes) {
            if (byte == '\n')
                text.push_back('\r');
            text.push_back(byte);
        }
        bytes = text;
    }
    if (!write_raw(process, *descriptor, bytes))
        return fail(process, errno ? errno : EBADF);
    return static_cast<int32_t>(size);
}

// Positions and sizes

int32_t seek(Process& process, int32_t number, int32_t offset, int32_t origin)
{
    Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    if (origin < SEEK_SET || origin > SEEK_END)
        return fail(process, EINVAL);
    if (origin == SEEK_CUR && descriptor->pushed_back >= 0)
        --offset;
    descriptor->pushed_back = -1;
    descriptor->at_end_mark = false;
    off_t position;
    if (descriptor->host_file >= 0) {
        position = ::lseek(descriptor->host_file, offset, origin);
    } else {
        std::FILE* file = stream_of(process, *descriptor);
        position = std::fseek(file, offset, origin) == 0 ? std::ftell(file) : -1;
    }
    if (position < 0)
        return fail(process, errno);
    return position > INT32_MAX ? fail(process, EINVAL) : static_cast<int32_t>(position);
}

int32_t tell(Process& process, int32_t number)
{
    return seek(process, number, 0, SEEK_CUR);
}

int64_t seek_far(Process& process, int32_t number, int64_t offset, int32_t origin)
{
    Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    if (descriptor->stream || origin < SEEK_SET || origin > SEEK_END)
        return seek(process, number, static_cast<int32_t>(std::clamp<int64_t>(offset, INT32_MIN, INT32_MAX)), origin);
    if (origin == SEEK_CUR && descriptor->pushed_back >= 0)
        --offset;
    descriptor->pushed_back = -1;
    descriptor->at_end_mark = false;
    off_t position = ::lseek(descriptor->host_file, offset, origin);
    return position < 0 ? fail(process, errno, int64_t{-1}) : position;
}

int64_t tell_far(Process& process, int32_t number)
{
    return seek_far(process, number, 0, SEEK_CUR);
}

std::optional<int64_t> size_of(Process& process, const Descriptor& descriptor)
{
    struct stat status;
    int file = host_file_of(process, descriptor);
    if (file < 0 || ::fstat(file, &status) != 0) {
        set_errno(process, EBADF);
        return std::nullopt;
    }
    return status.st_size;
}

int32_t file_length(Process& process, int32_t number)
{
    const Descriptor* descriptor = open_descriptor(process, number);
    std::optional<int64_t> size = descriptor ? size_of(process, *descriptor) : std::nullopt;
    if (!size)
        return -1;
    return *size > INT32_MAX ? fail(process, EINVAL) : static_cast<int32_t>(*size);
}

int at_end(Process& process, int32_t number)
{
    Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    if (descriptor->pushed_back >= 0)
        return 0;
    if (descriptor->is_text && descriptor->at_end_mark)
        return 1;
    if (descriptor->host_file < 0) {
        std::FILE* file = stream_of(process, *descriptor);
        int next = std::fgetc(file);
        if (next == EOF)
            return std::clearerr(file), 1;
        std::ungetc(next, file);
        return 0;
    }
    off_t position = ::lseek(descriptor->host_file, 0, SEEK_CUR);
    if (position < 0) {
        // A pipe ends where nothing more comes.
        int next = read_byte(process, *descriptor);
        descriptor->pushed_back = next;
        return next < 0;
    }
    std::optional<int64_t> size = size_of(process, *descriptor);
    return size ? position >= *size : -1;
}

int change_size(Process& process, int32_t number, int32_t size)
{
    const Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    if (size < 0)
        return fail(process, EINVAL);
    int file = host_file_of(process, *descriptor);
    if (file < 0)
        return fail(process, EBADF);
    return ::ftruncate(file, size) == 0 ? 0 : fail(process, errno == EINVAL ? EBADF : errno);
}

int is_terminal(Process& process, int32_t number)
{
    const Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return 0;
    int file = host_file_of(process, *descriptor);
    return file >= 0 && ::isatty(file);
}

int32_t set_mode(Process& process, int32_t number, int32_t mode)
{
    Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    if (mode != guest::text && mode != guest::binary)
        return fail(process, EINVAL);
    int32_t earlier = descriptor->is_text ? guest::text : guest::binary;
    descriptor->is_text = mode == guest::text;
    return earlier;
}

// Files by name

int check_access(Process& process, String name, int32_t mode)
{
    if (mode & ~(guest::check_read | guest::check_write))
        return fail(process, EINVAL);
    std::optional<std::string> path = existing_path(name);
    if (!path)
        return fail(process, ENOENT);
    int host_mode = (mode & guest::check_read ? R_OK : 0) | (mode & guest::check_write ? W_OK : 0);
    return ::access(path->c_str(), host_mode ? host_mode : F_OK) == 0 ? 0 : fail(process, errno);
}

// The two layouts of the guest's `struct stat`: one with a 32-bit size and one with a 64-bit size.
namespace stat_layout {
constexpr uint32_t device = 0, mode = 6, link_count = 8, raw_device = 16;
constexpr uint32_t size = 20, access_time = 24, modification_time = 28, change_time = 32, total = 36;
constexpr uint32_t wide_size = 24, wide_access_time = 32, wide_modification_time = 36, wide_change_time = 40;
constexpr uint32_t wide_total = 48;
} // namespace stat_layout

uint16_t guest_mode(const struct stat& status)
{
    uint16_t mode = S_ISDIR(status.st_mode)    ? guest::type_directory
                    : S_ISCHR(status.st_mode)  ? guest::type_device
                    : S_ISFIFO(status.st_mode) ? guest::type_pipe
                                               : guest::type_regular;
    mode |= guest::may_read;
    if (status.st_mode & S_IWUSR)
        mode |= guest::may_write;
    if (S_ISDIR(status.st_mode) || status.st_mode & S_IXUSR)
        mode |= guest::may_execute;
    // Windows gives everyone the owner's rights.
    uint16_t rights = mode & (guest::may_read | guest::may_write | guest::may_execute);
    return mode | rights >> 3 | rights >> 6;
}

// The folder of every file is drive C:.
constexpr uint32_t drive_c = 2;

int store_status(Process& process, const struct stat& status, Address buffer, bool wide)
{
    using namespace stat_layout;
    if (!wide && status.st_size > INT32_MAX)
        return fail(process, EOVERFLOW);
    std::span<uint8_t> bytes = process.memory.writable(buffer, wide ? wide_total : total);
    std::fill(bytes.begin(), bytes.end(), 0);
    auto put = [&](uint32_t offset, auto value) { std::memcpy(bytes.data() + offset, &value, sizeof value); };
    put(device, drive_c);
    put(mode, guest_mode(status));
    put(link_count, static_cast<int16_t>(std::min<nlink_t>(status.st_nlink, INT16_MAX)));
    put(raw_device, drive_c);
    if (wide)
        put(wide_size, static_cast<int64_t>(status.st_size));
    else
        put(size, static_cast<int32_t>(status.st_size));
    put(wide ? wide_access_time : access_time, static_cast<int32_t>(status.st_atime));
    put(wide ? wide_modification_time : modification_time, static_cast<int32_t>(status.st_mtime));
    put(wide ? wide_change_time : change_time, static_cast<int32_t>(status.st_ctime));
    return 0;
}

template <bool wide>
int status_by_name(Process& process, String name, Address buffer)
{
    process.memory.writable(buffer, wide ? stat_layout::wide_total : stat_layout::total);
    std::optional<std::string> path = existing_path(name);
    struct stat status;
    if (!path || ::stat(path->c_str(), &status) != 0)
        return fail(process, path ? errno : ENOENT);
    return store_status(process, status, buffer, wide);
}

template <bool wide>
int status_of_descriptor(Process& process, int32_t number, Address buffer)
{
    process.memory.writable(buffer, wide ? stat_layout::wide_total : stat_layout::total);
    const Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return -1;
    struct stat status;
    int file = host_file_of(process, *descriptor);
    if (file < 0 || ::fstat(file, &status) != 0)
        return fail(process, EBADF);
    return store_status(process, status, buffer, wide);
}

int remove_file(Process& process, String name)
{
    std::optional<std::string> path = existing_path(name);
    if (!path)
        return fail(process, ENOENT);
    return ::unlink(path->c_str()) == 0 ? 0 : fail(process, errno);
}

// Folders

Address current_folder(Process& process, Address buffer, int32_t size)
{
    std::vector<char> host(PATH_MAX + 1);
    if (!::getcwd(host.data(), host.size()))
        return fail(process, errno, Address{0});
    std::string_view folder = host.data();
    if (!buffer) {
        buffer = process.c_library.heap.allocate(std::max<uint32_t>(size, folder.size() + 1));
        if (!buffer)
            return fail(process, ENOMEM, Address{0});
    } else if (size <= 0 || folder.size() >= static_cast<uint32_t>(size)) {
        process.memory.writable(buffer, std::max(size, 0));
        return fail(process, ERANGE, Address{0});
    }
    process.memory.store_string(buffer, folder);
    return buffer;
}

int change_folder(Process& process, String name)
{
    std::optional<std::string> path = existing_path(name);
    if (!path)
        return fail(process, ENOENT);
    return ::chdir(path->c_str()) == 0 ? 0 : fail(process, errno);
}

int make_folder(Process& process, String name)
{
    if (existing_path(name))
        return fail(process, EEXIST);
    return ::mkdir(platform::resolve_new_path(name).c_str(), 0777) == 0 ? 0 : fail(process, errno);
}

int remove_folder(Process& process, String name)
{
    std::optional<std::string> path = existing_path(name);
    if (!path)
        return fail(process, ENOENT);
    return ::rmdir(path->c_str()) == 0 ? 0 : fail(process, errno);
}

int32_t process_id(Process&)
{
    return ::getpid();
}

// There is no command processor to start.
uint32_t open_command(Process& process, String /*command*/, String /*mode*/)
{
    return fail(process, ENOENT, 0u);
}

int close_command(Process& process, uint32_t stream)
{
    process.c_library.streams[stream];
    return fail(process, EBADF);
}

// Streams and descriptors

int32_t descriptor_of_stream(Process& process, uint32_t stream)
{
    process.c_library.streams[stream]; // a bad FILE pointer faults
    int32_t number = descriptors(process).number_of_stream(stream);
    if (number < 0 && (number = descriptors(process).add({.stream = stream})) < 0)
        return fail(process, EMFILE);
    return number;
}

uint32_t stream_of_descriptor(Process& process, int32_t number, String mode)
{
    const Descriptor* descriptor = open_descriptor(process, number);
    if (!descriptor)
        return 0;
    if (descriptor->stream)
        return descriptor->stream;
    if (mode.empty() || std::string_view("rwa").find(mode[0]) == std::string_view::npos)
        return fail(process, EINVAL, 0u);
    int copy = ::fcntl(descriptor->host_file, F_DUPFD_CLOEXEC, 0);
    const std::string host_mode = std::string(mode.substr(0, 1)) + (mode.find('+') == mode.npos ? "" : "+");
    std::FILE* file = copy >= 0 ? ::fdopen(copy, host_mode.c_str()) : nullptr;
    if (!file) {
        int error = errno;
        if (copy >= 0)
            ::close(copy);
        return fail(process, error, 0u);
    }
    return process.c_library.streams.add(file);
}

// Windows' own form: without room for the terminating zero, there is none, and a text that does not fit gives -1.
int32_t print_within(Process& process, Address buffer, uint32_t size, String format, Arguments arguments)
{
    const std::string text = print_formatted(process.memory, format, arguments);
    if (text.size() < size) {
        process.memory.store_string(buffer, text);
        return static_cast<int32_t>(text.size());
    }
    process.memory.store_bytes(buffer, std::string_view(text).substr(0, size));
    return text.size() == size ? static_cast<int32_t>(size) : -1;
}

int32_t print_within_list(Process& process, Address buffer, uint32_t size, String format, Address list)
{
    return print_within(process, buffer, size, format, {process.memory, list});
}

// The texts of the system's error numbers.

constexpr uint32_t from_system = 0x1000, allocate_buffer = 0x0100;
constexpr uint32_t invalid_parameter = 87, message_not_found = 317;

std::string_view system_message(uint32_t error)
{
    switch (error) {
    case 0: return "The operation completed successfully.";
    case 1: return "Incorrect function.";
    case 2: return "The system cannot find the file specified.";
    case 3: return "The system cannot find the path specified.";
    case 4: return "The system cannot open the file.";
    case 5: return "Access is denied.";
    case 6: return "The handle is invalid.";
    case 8: return "Not enough memory resources are available to process this command.";
    case 14: return "Not enough memory resources are available to complete this operation.";
    case 32: return "The process cannot access the file because it is being used by another process.";
    case 80: return "The file exists.";
    case invalid_parameter: return "The parameter is incorrect.";
    case 112: return "There is not enough space on the disk.";
    case 122: return "The data area passed to a system call is too small.";
    case 126: return "The specified module could not be found.";
    case 127: return "The specified procedure could not be found.";
    case 183: return "Cannot create a file when that file already exists.";
    case 193: return "The file is not a valid Win32 application.";
    default: return {};
    }
}

void set_last_error(Process& process, uint32_t error)
{
    process.memory.store(process.thread().block() + thread_block::last_error, error);
}

uint32_t format_message(Process& process, uint32_t flags, Address /*source*/, uint32_t message, uint32_t /*language*/,
                        Address buffer, uint32_t size, Address /*arguments*/)
{
    if (!(flags & from_system) || flags & allocate_buffer) {
        set_last_error(process, invalid_parameter);
        return 0;
    }
    std::string_view text = system_message(message);
    if (text.empty()) {
        set_last_error(process, message_not_found);
        return 0;
    }
    const std::string line = std::string(text) + "\r\n";
    if (line.size() >= size) {
        set_last_error(process, 122);
        return 0;
    }
    process.memory.store_string(buffer, line);
    return static_cast<uint32_t>(line.size());
}

constexpr Service services[] = {
    service<open_file>("_open"),
    service<open_file>("open"),
    service<open_wide_name>("_wopen"),
    service<create_file>("_creat"),
    service<create_file>("creat"),
    service<close_file>("_close"),
    service<close_file>("close"),
    service<read_file>("_read"),
    service<read_file>("read"),
    service<write_file>("_write"),
    service<write_file>("write"),
    service<seek>("_lseek"),
    service<seek>("lseek"),
    service<tell>("_tell"),
    service<tell>("tell"),
    service<seek_far>("_lseeki64"),
    service<tell_far>("_telli64"),
    service<at_end>("_eof"),
    service<at_end>("eof"),
    service<is_terminal>("_isatty"),
    service<is_terminal>("isatty"),
    service<set_mode>("_setmode"),
    service<set_mode>("setmode"),
    service<check_access>("_access"),
    service<check_access>("access"),
    service<remove_file>("_unlink"),
    service<remove_file>("unlink"),
    service<duplicate>("_dup"),
    service<duplicate>("dup"),
    service<duplicate_onto>("_dup2"),
    service<duplicate_onto>("dup2"),
    service<change_size>("_chsize"),
    service<change_size>("chsize"),
    service<file_length>("_filelength"),
    service<file_length>("filelength"),
    service<status_by_name<false>>("_stat"),
    service<status_by_name<false>>("stat"),
    service<status_of_descriptor<false>>("_fstat"),
    service<status_of_descriptor<false>>("fstat"),
    service<status_by_name<true>>("_stati64"),
    service<status_of_descriptor<true>>("_fstati64"),
    service<current_folder>("_getcwd"),
    service<current_folder>("getcwd"),
    service<change_folder>("_chdir"),
    service<change_folder>("chdir"),
    service<make_folder>("_mkdir"),
    service<make_folder>("mkdir"),
    service<remove_folder>("_rmdir"),
    service<remove_folder>("rmdir"),
    service<open_command>("_popen"),
    service<close_command>("_pclose"),
    service<process_id>("_getpid"),
    service<process_id>("getpid"),
    service<descriptor_of_stream>("_fileno"),
    service<descriptor_of_stream>("fileno"),
    service<stream_of_descriptor>("_fdopen"),
    service<stream_of_descriptor>("fdopen"),
    service<print_within>("_snprintf"),
    service<print_within_list>("_vsnprintf"),
};

constexpr Service system_services[] = {
    service<format_message>("FormatMessageA"),
};

} // namespace

const ServiceTable low_level_io_services{Library::crt, services};
const ServiceTable system_message_services{Library::kernel32, system_services};

} // namespace qz::win32
