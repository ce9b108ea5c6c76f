// The output file. It reaches the disk through the host, one full buffer at a time.
#include "compiler/backend/object/output_file.h"

#include "compiler/core/base/host.h"
#include "compiler/core/base/unit_services.h"
#include "compiler/core/diagnostics/diagnostics.h"
#include "platform/bytes.h"

#include <algorithm>
#include <charconv>

namespace qz {
namespace {

constexpr size_t buffer_size = 3584;

struct OutputFile {
    HostFile handle = no_host_file;
    std::string name;
    size_t used = 0;
    uint8_t buffer[buffer_size] = {};
};

OutputFile output;
const StateRegion output_region{output};

void flush_buffer()
{
    auto size = static_cast<uint32_t>(std::exchange(output.used, 0));
    if (size == 0 || host->write_file(output.handle, output.buffer, size))
        return;
    discard_output_file();
    report_fatal(Message::error_writing_output);
}

} // namespace

void open_output_file(std::string_view name)
{
    output.name = name;
    output.used = 0;
    do
        output.handle = host->create_file(output.name);
    while (output.handle == no_host_file && host->out_of_handles() && release_source_handle());
    if (output.handle == no_host_file)
        report_fatal(Message::cannot_create_output_file, name);
}

void close_output_file()
{
    if (output.handle == no_host_file)
        return;
    flush_buffer();
    if (host->close_file(std::exchange(output.handle, no_host_file)))
        return;
    host->delete_file(output.name);
    report_fatal(Message::error_writing_output);
}

void discard_output_file()
{
    if (output.handle == no_host_file)
        return;
    host->close_file(std::exchange(output.handle, no_host_file));
    host->delete_file(output.name);
}

void put_output_bytes(std::span<const uint8_t> bytes)
{
    while (output.handle != no_host_file && !bytes.empty()) {
        size_t count = std::min(bytes.size(), buffer_size - output.used);
        std::copy_n(bytes.begin(), count, output.buffer + output.used);
        bytes = bytes.subspan(count);
        output.used += count;
        if (output.used == buffer_size)
            flush_buffer();
    }
}

void put_output_byte(uint8_t byte)
{
    put_output_bytes({&byte, 1});
}

void put_output_text(std::string_view text)
{
    put_output_bytes(platform::as_bytes(text));
}

void put_output_decimal(int64_t value)
{
    char digits[24];
    put_output_text({digits, std::to_chars(digits, std::end(digits), value).ptr});
}

} // namespace qz
