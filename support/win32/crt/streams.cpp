// Numbers of closed files are given out again, except those of the standard streams.
#include "support/win32/crt/streams.h"

#include "support/win32/address_space.h"

namespace qz::win32 {

Streams::Streams(const std::array<std::FILE*, 3>& standard) : streams_{{}, {standard[0]}, {standard[1]}, {standard[2]}}
{
}

Streams::~Streams()
{
    for (const Stream& stream : streams_)
        if (stream.is_owned)
            std::fclose(stream.file);
}

std::FILE* Streams::operator[](uint32_t number) const
{
    if (number >= streams_.size() || !streams_[number].file)
        throw AccessFault{number, Access::read};
    return streams_[number].file;
}

uint32_t Streams::add(std::FILE* file)
{
    uint32_t number = standard_error + 1;
    while (number < streams_.size() && streams_[number].file)
        ++number;
    if (number == streams_.size())
        streams_.emplace_back();
    return put(number, file);
}

uint32_t Streams::put(uint32_t closed_number, std::FILE* file)
{
    if (!file)
        return 0;
    streams_[closed_number] = {file, true};
    return closed_number;
}

int Streams::close(uint32_t number)
{
    std::FILE* file = (*this)[number];
    return std::exchange(streams_[number], {}).is_owned ? std::fclose(file) : std::fflush(file);
}

int Streams::flush_all()
{
    int result = 0;
    for (const Stream& stream : streams_)
        if (stream.file && std::fflush(stream.file) != 0)
            result = EOF;
    return result;
}

} // namespace qz::win32
