// The pre-scan: reads the first lines of the main source as plain text, without carrying anything out. The directives
// found there are the key under which a header set is stored.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

// Stored in the file.
enum class DirectiveType : uint8_t {
    include_angled = 0,
    include_quoted = 1,
    define = 2,
    if_condition = 3,
    if_defined = 4,
    if_not_defined = 5,
    end_if = 6,
    open_linkage = 7,
    close_linkage = 8,
};

struct LeadingDirective {
    DirectiveType type;
    std::string text;
    uint32_t next_line = 0; // the first line behind it
};

struct LeadingDirectives {
    // The longest run at the start in which every group and linkage block is closed, less the #defines at its end.
    std::vector<LeadingDirective> prefix;
    std::string file_name;                   // of `#pragma hdrfile`
    std::vector<std::string> ignored_macros; // of `#pragma hdrignore`
    uint32_t end_line = 0;                   // where the pre-scan stopped
};

LeadingDirectives prescan(std::string_view source);

} // namespace qz
