// Files by descriptor and as a whole. Every name passes the resolver of paths.h; on failure `errno` says why.
#pragma once

#include "platform/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qz::platform {

using FileHandle = int;
constexpr FileHandle no_file = -1;

FileHandle open_file(std::string_view name);   // for reading
FileHandle create_file(std::string_view name); // for reading and writing, emptied

enum class IfAbsent { fail, create };

// For reading and writing. It waits until nobody else has the file open in this way.
FileHandle open_file_exclusively(std::string_view name, IfAbsent if_absent);

// For reading only, beside other readers. It waits while someone has the file open as the function above opens it.
FileHandle open_file_shared(std::string_view name);

// Creates or empties a file for reading and writing, which others may read but not hold in the same way, as the
// function above holds it. no_file with errno EWOULDBLOCK when someone holds it so already.
FileHandle create_file_unless_held(std::string_view name);

bool close_file(FileHandle file);

// Opens a regular file for reading without waiting on it: a FIFO, a device or a directory gives no_file with errno
// ENXIO, so that a caller that expects a file neither blocks in the open nor reads without end.
FileHandle open_regular_file(std::string_view name);

// The size of an open file, -1 on failure.
int64_t file_size(FileHandle file);

// Exactly `size` bytes at `position`; false when the file holds fewer there.
bool read_at(FileHandle file, uint64_t position, void* buffer, size_t size);

// The number of bytes read, which is less than asked for only at the end of the file; -1 on failure.
int64_t read_some(FileHandle file, void* buffer, size_t size);
bool write_all(FileHandle file, const void* data, size_t size);
bool seek_file(FileHandle file, uint64_t position);

bool file_exists(std::string_view name);

// Whether the name is that of a device, a FIFO or a socket, which has no end or may keep an open waiting for a writer.
// A directory needs no test: resolve_path never gives one.
bool is_special_file(std::string_view name);

// The size that the named regular file's status gives; none for another kind of file or a name that resolves to none.
// Some files of the system's own (those of /proc) give 0 and yet read without end.
std::optional<uint64_t> regular_file_size(std::string_view name);

bool same_file(std::string_view a, std::string_view b);

// What tells a file from every other while it exists, whatever name reaches it: its device and its number there.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t number = 0;

    bool operator==(const FileIdentity&) const = default;
};

// That of the file that the name reaches now, after symbolic links; nullopt when it reaches none.
std::optional<FileIdentity> file_identity(std::string_view name);

// Removes a regular file; a device that was named as an output stays.
bool delete_file(std::string_view name);

// The time of the last change in the packed form of DOS, date << 16 | time; 0 when the file is absent.
uint32_t file_age(std::string_view name);

// Tells apart two states of a file whose ages, which count in steps of two seconds, are the same.
uint32_t file_fingerprint(std::string_view name);

std::optional<Bytes> read_file(std::string_view name);
std::optional<std::string> read_text_file(std::string_view name);

// Leaves no partial file behind when it fails.
bool write_file(std::string_view name, ByteSpan contents);

// Puts the contents in place of the file through a temporary file beside it, so that the file holds either its old
// contents or all of the new ones, also when the disk fills. The new file gets the permissions given, else those of
// the file that it replaces (0600 when there is none).
bool replace_file(std::string_view name, ByteSpan contents, std::optional<uint32_t> permissions = std::nullopt);

// Writes a tool's output as replace_file does, so that a writer that is killed leaves the old file whole, but without
// waiting for the disk; the temporary file is "<name>.partial-XXXXXX", and those that killed writers left beside the
// output are removed first. A new file gets the permissions that the umask leaves of 0666, and a symbolic link is
// followed to its file; a name that is not a regular file (a device) is written directly.
bool write_output_file(std::string_view name, ByteSpan contents);

} // namespace qz::platform
