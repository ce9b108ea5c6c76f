// Every binary file format is written through ByteWriter and read through ByteReader. Both are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace qz::platform {

using Bytes = std::vector<uint8_t>;
using ByteSpan = std::span<const uint8_t>;

inline ByteSpan as_bytes(std::string_view text)
{
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

inline std::string_view as_text(ByteSpan bytes)
{
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Unaligned access at a place that the caller knows to be in bounds. The host is little-endian like the target.
template <class T>
T load(const void* place)
{
    T value;
    std::memcpy(&value, place, sizeof value);
    return value;
}

template <class T>
void store(void* place, T value)
{
    std::memcpy(place, &value, sizeof value);
}

class ByteWriter {
public:
    void u8(uint8_t value) { bytes_.push_back(value); }
    void u16(uint16_t value) { append(value); }
    void u32(uint32_t value) { append(value); }
    void u64(uint64_t value) { append(value); }
    void bytes(ByteSpan data) { bytes_.insert(bytes_.end(), data.begin(), data.end()); }
    void text(std::string_view text) { bytes(as_bytes(text)); }
    void zeros(size_t count) { bytes_.resize(bytes_.size() + count); }
    void align(size_t alignment) { zeros((alignment - size() % alignment) % alignment); }

    void zero_terminated(std::string_view value)
    {
        text(value);
        u8(0);
    }

    // A length byte and at most 255 characters.
    void counted(std::string_view value)
    {
        value = value.substr(0, UINT8_MAX);
        u8(static_cast<uint8_t>(value.size()));
        text(value);
    }

    // These overwrite what was written earlier.
    void patch_u8(size_t offset, uint8_t value) { bytes_[offset] = value; }
    void patch_u16(size_t offset, uint16_t value) { store(&bytes_[offset], value); }
    void patch_u32(size_t offset, uint32_t value) { store(&bytes_[offset], value); }

    size_t size() const { return bytes_.size(); }
    bool empty() const { return bytes_.empty(); }
    void truncate(size_t size) { bytes_.erase(bytes_.begin() + size, bytes_.end()); }
    void clear() { bytes_.clear(); }
    const Bytes& data() const { return bytes_; }
    Bytes& data() { return bytes_; }

private:
    template <class T>
    void append(T value)
    {
        for (size_t i = 0; i < sizeof value; ++i)
            bytes_.push_back(static_cast<uint8_t>(value >> 8 * i));
    }

    Bytes bytes_;
};

// A read past the end gives zeros or nothing and marks the reader as failed; test ok() once after a group of reads.
class ByteReader {
public:
    explicit ByteReader(ByteSpan data) : data_(data) {}

    uint8_t u8() { return read<uint8_t>(); }
    uint16_t u16() { return read<uint16_t>(); }
    uint32_t u32() { return read<uint32_t>(); }
    uint64_t u64() { return read<uint64_t>(); }
    std::string_view text(size_t length) { return as_text(bytes(length)); }
    std::string_view counted() { return text(u8()); }
    ByteSpan rest() { return bytes(remaining()); }
    void skip(size_t count) { bytes(count); }

    ByteSpan bytes(size_t count)
    {
        if (count > remaining()) {
            fail();
            return {};
        }
        position_ += count;
        return data_.subspan(position_ - count, count);
    }

    std::string_view zero_terminated()
    {
        std::string_view value = text(as_text(data_.subspan(position_)).find('\0'));
        skip(1);
        return value;
    }

    void seek(size_t position)
    {
        if (position > data_.size())
            fail();
        else
            position_ = position;
    }

    void fail()
    {
        failed_ = true;
        position_ = data_.size();
    }

    bool ok() const { return !failed_; }
    bool at_end() const { return position_ == data_.size(); }
    size_t position() const { return position_; }
    size_t remaining() const { return data_.size() - position_; }

private:
    template <class T>
    T read()
    {
        ByteSpan field = bytes(sizeof(T));
        return field.empty() ? 0 : load<T>(field.data());
    }

    ByteSpan data_;
    size_t position_ = 0;
    bool failed_ = false;
};

} // namespace qz::platform
