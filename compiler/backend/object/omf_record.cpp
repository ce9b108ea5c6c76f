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

void OmfRecordBuffer::end_record(omf::Record type)
{
    u8(0); // no checksum
    if (size() > UINT16_MAX)
        report_fatal(Message::table_limit_exceeded);
    uint8_t header[omf::record_header_size] = {static_cast<uint8_t>(type)};
    platform::store(header + 1, static_cast<uint16_t>(size()));
    put_output_bytes(header);
    put_output_bytes(data());
    clear();
}

} // namespace qz::backend
