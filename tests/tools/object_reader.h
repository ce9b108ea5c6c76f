// Takes an object module apart for the tests of what the compiler writes.
#pragma once

#include "platform/bytes.h"
#include "platform/omf.h"
#include "tests/harness/workspace.h"

#include <gtest/gtest.h>

#include <string>

namespace qz::test {

inline uint32_t read_index(platform::ByteReader& in)
{
    uint32_t first = in.u8();
    return first & omf::long_index_mark ? (first - omf::long_index_mark) << 8 | in.u8() : first;
}

class ObjectFile {
public:
    struct Record {
        omf::Record type;
        std::string payload; // without the checksum
    };

    // Compiles `source` under the name `file`, whose base name is "t".
    ObjectFile(const Workspace& workspace, const std::string& file, std::string_view source, const std::string& options)
    {
        workspace.write(file, source);
        Outcome outcome = workspace.run("qzc32 -q -c " + options + " " + file);
        EXPECT_EQ(outcome.status, 0) << outcome.output;
        bytes = workspace.read("t.obj");
        platform::ByteReader in(platform::as_bytes(bytes));
        while (!in.at_end()) {
            auto type = static_cast<omf::Record>(in.u8());
            std::string_view payload = in.text(in.u16());
            records.push_back({type, std::string(payload.substr(0, payload.size() - 1))});
        }
        EXPECT_TRUE(in.ok());
    }

    std::vector<std::string> payloads(omf::Record type) const
    {
        std::vector<std::string> found;
        for (const Record& record : records)
            if (record.type == type)
                found.push_back(record.payload);
        return found;
    }

    std::vector<std::string> names() const
    {
        std::vector<std::string> names;
        for (const std::string& payload : payloads(omf::Record::lnames))
            for (platform::ByteReader in(platform::as_bytes(payload)); !in.at_end();)
                names.emplace_back(in.counted());
        return names;
    }

    // The bytes of a named segment of less than 64 KB.
    std::string contents(std::string_view name) const
    {
        uint32_t index = 0, wanted = 0;
        for (const std::string& payload : payloads(omf::Record::segdef)) {
            platform::ByteReader in(platform::as_bytes(payload));
            in.skip(3);
            ++index;
            if (names().at(read_index(in) - 1) == name)
                wanted = index;
        }
        std::string contents;
        for (const std::string& payload : payloads(omf::Record::ledata)) {
            platform::ByteReader in(platform::as_bytes(payload));
            if (read_index(in) == wanted && in.u16() == contents.size())
                contents += platform::as_text(in.rest());
        }
        return contents;
    }

    std::string bytes;
    std::vector<Record> records;
};

} // namespace qz::test
