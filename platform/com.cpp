// Identifier texts. The registry writes identifiers in upper case inside braces; trace lines use lower case.
#include "platform/com.h"

#include <cstdio>

namespace qz::platform {
namespace {

std::string format_guid(const Guid& guid, const char* format)
{
    char text[40];
    std::snprintf(text, sizeof text, format, guid.data1, guid.data2, guid.data3, guid.data4[0], guid.data4[1],
                  guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5], guid.data4[6], guid.data4[7]);
    return text;
}

} // namespace

std::string registry_text(const Guid& guid)
{
    return format_guid(guid, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}");
}

std::string plain_text(const Guid& guid)
{
    return format_guid(guid, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x");
}

} // namespace qz::platform
