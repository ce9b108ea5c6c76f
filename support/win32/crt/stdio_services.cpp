// <stdio.h> on the host's streams. Text and binary files are the same: line ends are written as they are.
#include "platform/paths.h"
#include "support/win32/crt/formats.h"
#include "support/win32/process.h"

#include <cerrno>
#include <random>

namespace qz::win32 {
namespace {

using Stream = uint32_t;

std::FILE* file_of(Process& process, Stream stream)
{
    return process.c_library.streams[stream];
}

// Passes a result on, and with it the host's errno when it is the one that means failure.
template <typename T>
T checked(Process& process, T result, std::type_identity_t<T> failure)
{
    if (result == failure)
        set_errno(process, errno);
    return result;
}

// Files

std::string host_path(std::string_view name)
{
    return platform::resolve_path(name).value_or(platform::resolve_new_path(name));
}

// Of the mode, only the first letter and "+" reach the host.
std::FILE* open_on_host(Process& process, std::string_view name, std::string_view mode)
{
    const std::string host_mode = std::string(mode.substr(0, 1)) + (mode.find('+') == mode.npos ? "" : "+");
    return checked(process, std::fopen(host_path(name).c_str(), host_mode.c_str()), nullptr);
}

Stream open(Process& process, String name, String mode)
{
    return process.c_library.streams.add(open_on_host(process, name, mode));
}

Stream reopen(Process& process, String name, String mode, Stream stream)
{
    process.c_library.streams.close(stream);
    return process.c_library.streams.put(stream, open_on_host(process, name, mode));
}

Stream open_temporary(Process& process)
{
    return process.c_library.streams.add(checked(process, std::tmpfile(), nullptr));
}

Address temporary_name(Process& process, Address buffer)
{
    std::string name;
    do
        name = "t" + std::to_string(std::random_device()() % 10'000'000) + ".tmp";
    while (platform::resolve_path(name));
    buffer = buffer ? buffer : static_result(process);
    process.memory.store_string(buffer, name);
    return buffer;
}

int close(Process& process, Stream stream)
{
    return checked(process, process.c_library.streams.close(stream), EOF);
}

int flush(Process& process, Stream stream)
{
    return checked(process, stream ? std::fflush(file_of(process, stream)) : process.c_library.streams.flush_all(),
                   EOF);
}

int remove_file(Process& process, String name)
{
    return checked(process, std::remove(host_path(name).c_str()), -1);
}

int rename_file(Process& process, String from, String to)
{
    return checked(process, std::rename(host_path(from).c_str(), host_path(to).c_str()), -1);
}

// The host always uses a buffer of its own. <stdio.h> numbers the modes as the host does.
int set_buffering(Process& process, Stream stream, Address /*buffer*/, int32_t mode, uint32_t /*size*/)
{
    return std::setvbuf(file_of(process, stream), nullptr, mode, BUFSIZ);
}

void set_buffer(Process& process, Stream stream, Address buffer)
{
    set_buffering(process, stream, buffer, buffer ? _IOFBF : _IONBF, 0);
}

// Reading and writing

template <auto function>
auto on_file(Process& process, Stream stream)
{
    return function(file_of(process, stream));
}

template <auto function>
int on_character_and_file(Process& process, int32_t character, Stream stream)
{
    return function(character, file_of(process, stream));
}

int get_character(Process& process)
{
    return std::fgetc(file_of(process, Streams::standard_input));
}

int put_character(Process& process, int32_t character)
{
    return std::fputc(character, file_of(process, Streams::standard_output));
}

std::string read_line(std::FILE* file, size_t limit)
{
    std::string line;
    for (int c; line.size() < limit && !line.ends_with('\n') && (c = std::fgetc(file)) != EOF;)
        line += static_cast<char>(c);
    return line;
}

Address get_line(Process& process, Address buffer, int32_t size, Stream stream)
{
    const std::string line = read_line(file_of(process, stream), std::max(size, 1) - 1);
    if (line.empty() && size != 1)
        return 0;
    process.memory.store_string(buffer, line);
    return buffer;
}

Address get_input_line(Process& process, Address buffer)
{
    const std::string line = read_line(file_of(process, Streams::standard_input), user_space_end);
    if (line.empty())
        return 0;
    process.memory.store_string(buffer, std::string_view(line).substr(0, line.find('\n')));
    return buffer;
}

int write_text(Process& process, std::string_view text, Stream stream)
{
    const bool is_complete = std::fwrite(text.data(), 1, text.size(), file_of(process, stream)) == text.size();
    return checked(process, is_complete ? static_cast<int>(text.size()) : EOF, EOF);
}

int put_string(Process& process, String text, Stream stream)
{
    return write_text(process, text, stream);
}

int put_line(Process& process, String text)
{
    return write_text(process, std::string(text) + '\n', Streams::standard_output);
}

void print_error(Process& process, Address prefix_address)
{
    const std::string prefix(prefix_address ? process.memory.string(prefix_address) : "");
    const auto number = process.memory.load<int32_t>(process.thread().block() + thread_block::c_errno);
    write_text(process, prefix + (prefix.empty() ? "" : ": ") + std::strerror(number) + '\n', Streams::standard_error);
}

uint32_t total_size(uint32_t size, uint32_t count)
{
    return std::min<uint64_t>(uint64_t{size} * count, UINT32_MAX);
}

uint32_t read_items(Process& process, Address buffer, uint32_t size, uint32_t count, Stream stream)
{
    return std::fread(process.memory.writable(buffer, total_size(size, count)).data(), size, count,
                      file_of(process, stream));
}

uint32_t write_items(Process& process, Address buffer, uint32_t size, uint32_t count, Stream stream)
{
    return std::fwrite(process.memory.readable(buffer, total_size(size, count)).data(), size, count,
                       file_of(process, stream));
}

// Positions

int seek(Process& process, Stream stream, int32_t offset, int32_t origin)
{
    return checked(process, std::fseek(file_of(process, stream), offset, origin), -1);
}

int32_t tell(Process& process, Stream stream)
{
    return checked(process, std::ftell(file_of(process, stream)), -1);
}

int get_position(Process& process, Stream stream, Address position)
{
    const int32_t offset = tell(process, stream);
    process.memory.store(position, offset);
    return offset < 0;
}

int set_position(Process& process, Stream stream, Address position)
{
    return seek(process, stream, process.memory.load<int32_t>(position), SEEK_SET);
}

// Formatted output comes in two forms, by whether `List` is the rest of the arguments or a `va_list`.

Arguments arguments_from(Process&, Arguments rest)
{
    return rest;
}

Arguments arguments_from(Process& process, Address list)
{
    return {process.memory, list};
}

template <typename List>
int print_to_stream(Process& process, Stream stream, String format, List list)
{
    return write_text(process, print_formatted(process.memory, format, arguments_from(process, list)), stream);
}

template <typename List>
int print(Process& process, String format, List list)
{
    return print_to_stream(process, Streams::standard_output, format, list);
}

template <typename List>
int print_to_buffer(Process& process, Address buffer, uint32_t size, String format, List list)
{
    const std::string text = print_formatted(process.memory, format, arguments_from(process, list));
    if (size != 0)
        process.memory.store_string(buffer, std::string_view(text).substr(0, size - 1));
    return text.size();
}

template <typename List>
int print_to_string(Process& process, Address buffer, String format, List list)
{
    return print_to_buffer(process, buffer, UINT32_MAX, format, list);
}

int scan_stream(Process& process, Stream stream, String format, Arguments targets)
{
    return scan_formatted(process.memory, file_of(process, stream), format, targets);
}

int scan(Process& process, String format, Arguments targets)
{
    return scan_stream(process, Streams::standard_input, format, targets);
}

int scan_string(Process& process, String text, String format, Arguments targets)
{
    std::string copy(text);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> input(fmemopen(copy.data(), copy.size(), "r"), std::fclose);
    return input ? scan_formatted(process.memory, input.get(), format, targets) : EOF;
}

constexpr Service services[] = {
    service<open>("fopen"),
    service<reopen>("freopen"),
    service<open_temporary>("tmpfile"),
    service<temporary_name>("tmpnam"),
    service<close>("fclose"),
    service<flush>("fflush"),
    service<remove_file>("remove"),
    service<rename_file>("rename"),
    service<set_buffering>("setvbuf"),
    service<set_buffer>("setbuf"),
    service<on_file<std::fgetc>>("fgetc"),
    service<on_file<std::fgetc>>("getc"),
    service<on_file<std::feof>>("feof"),
    service<on_file<std::ferror>>("ferror"),
    service<on_file<std::clearerr>>("clearerr"),
    service<on_file<std::rewind>>("rewind"),
    service<on_character_and_file<std::fputc>>("fputc"),
    service<on_character_and_file<std::fputc>>("putc"),
    service<on_character_and_file<std::ungetc>>("ungetc"),
    service<get_character>("getchar"),
    service<put_character>("putchar"),
    service<get_line>("fgets"),
    service<get_input_line>("gets"),
    service<put_string>("fputs"),
    service<put_line>("puts"),
    service<print_error>("perror"),
    service<read_items>("fread"),
    service<write_items>("fwrite"),
    service<seek>("fseek"),
    service<tell>("ftell"),
    service<get_position>("fgetpos"),
    service<set_position>("fsetpos"),
    service<print<Arguments>>("printf"),
    service<print<Address>>("vprintf"),
    service<print_to_stream<Arguments>>("fprintf"),
    service<print_to_stream<Address>>("vfprintf"),
    service<print_to_string<Arguments>>("sprintf"),
    service<print_to_string<Address>>("vsprintf"),
    service<print_to_buffer<Arguments>>("snprintf"),
    service<print_to_buffer<Address>>("vsnprintf"),
    service<scan>("scanf"),
    service<scan_stream>("fscanf"),
    service<scan_string>("sscanf"),
};

} // namespace

const ServiceTable stdio_services{Library::crt, services};

} // namespace qz::win32
