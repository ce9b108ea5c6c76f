// The fields and the frame of an object-module record. A unit that outgrows them is refused, not cut short.
#include "compiler/backend/object/omf_record.h"

#include "compiler/backend/object/output_file.h"
#include "compiler/core/diagnostics/diagnostics.h"

namespace qz::backend {

void OmfRecordBuffer::index(uint32_t value)
{
    if (value > INT16_MAX)
        report_fatal(Message::table_limit_exceeded);
    if (value >= omf::long_index_mark)
        u8(static_cast<uint8_t>(value >> 8 | omf::long_index_mark));
    u8(static_cast<uint8_t>(value));
}

void OmfRecordBuffer::offset(uint32_t value)
{
    if (value > UINT16_MAX)
        u32(value);
    else
        u16(static_cast<uint16_t>(value));
}

void OmfRecordBuffer::comment(omf::CommentClass comment_class, omf::CommentAttribute attribute)
{
    u8(static_cast<uint8_t>(attribute));
    u8(static_cast<uint8_t>(comment_class));
}

void OmfRecordBuffer::vendor_comment(omf::VendorComment subtype)
{
    comment(omf::CommentClass::vendor, omf::CommentAttribute::no_purge);
    u8(static_cast<uint8_t>(subtype));
}

// Adds the checksum byte and gives the header.
std::array<uint8_t, omf::record_header_size> OmfRecordBuffer::seal(omf::Record type)
{
    u8(0);
    if (size() > UINT16_MAX)
        report_fatal(Message::table_limit_exceeded);
    return {static_cast<uint8_t>(type), static_cast<uint8_t>(size()), static_cast<uint8_t>(size() >> 8)};
}

void OmfRecordBuffer::end_record(omf::Record type)
{
    put_output_bytes(seal(type));
    put_output_bytes(data());
    clear();
}

void OmfRecordBuffer::end_record(omf::Record type, platform::ByteWriter& module)
{
    module.bytes(seal(type));
    module.bytes(data());
    clear();
}

} // namespace qz::backend
