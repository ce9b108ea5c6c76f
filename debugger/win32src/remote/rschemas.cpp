// The message table: the layout of every message, derived from the messages' declarations. A block that lies inline in
// the fixed part (an 8-byte address, a 12-byte position in a reply, the 40-byte ORB event, the 280-byte event-log
// record) is a run of words there. The framing declares the lookup and this file, which sees every declaration,
// defines it, so that the framing does not include the messages.
#include "debugger/win32src/remote/rpacket.h"

#include "debugger/win32src/remote/rprotocol.h"

#include <array>
#include <vector>

namespace qz::dbk::remote {
namespace {

// The kinds of each message's fields, derived from its declaration, and the schemas that point at them.
template <class Request>
struct KindsOf {
    static constexpr auto request = field_kinds<Request>();
    static constexpr auto reply = field_kinds<typename Request::Reply>();
};

template <class Request>
MessageSchema schema_of()
{
    return {Request::code, Request::object, Request::sender, KindsOf<Request>::request, KindsOf<Request>::reply};
}

struct SchemaTable {
    std::vector<MessageSchema> schemas;
    std::array<const MessageSchema*, rtransCodeCount> by_code{};

    template <class... Requests>
    explicit SchemaTable(RequestList<Requests...>) : schemas{schema_of<Requests>()...}
    {
        for (const MessageSchema& schema : schemas)
            by_code[static_cast<size_t>(schema.code)] = &schema;
    }
};

const SchemaTable& schema_table()
{
    static const SchemaTable table{AllRequests{}};
    return table;
}

} // namespace

const MessageSchema* find_schema(uint32_t code)
{
    return code < rtransCodeCount ? schema_table().by_code[code] : nullptr;
}

std::span<const MessageSchema> all_schemas()
{
    return schema_table().schemas;
}

} // namespace qz::dbk::remote
