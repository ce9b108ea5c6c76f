// One record of an object module while it is put together.
#pragma once

#include "platform/bytes.h"
#include "platform/omf.h"

#include <array>

namespace qz::backend {

class OmfRecordBuffer : public platform::ByteWriter {
public:
    void index(uint32_t value);

    // An offset or length: 16 bits, or 32 where `omf::record_for` picks the wide form of the record.
    void offset(uint32_t value);

    // Starts a COMENT record.
    void comment(omf::CommentClass comment_class, omf::CommentAttribute attribute = omf::CommentAttribute::none);
    void vendor_comment(omf::VendorComment subtype);

    // With the header that the record is going to get.
    size_t record_length() const { return omf::record_header_size + size(); }

    // Sends the record to the output file and leaves the buffer empty.
    void end_record(omf::Record type);

    // The same for a module that is put together in memory.
    void end_record(omf::Record type, platform::ByteWriter& module);

private:
    std::array<uint8_t, omf::record_header_size> seal(omf::Record type);
};

} // namespace qz::backend
