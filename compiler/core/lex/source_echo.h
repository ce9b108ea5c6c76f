// The assembly listing shows the source lines of each function as comments. They are read a second time through the
// scanner's own file handle, whose position is put back afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace qz {

// Echoing stays off when the function does not lie in the file that is being scanned.
void begin_source_echo(uint32_t offset, uint32_t file_id, uint32_t line);

// The listing text for the lines after the last one echoed, up to and including `line`; often empty.
std::string echo_source_lines(uint32_t line);

void end_source_echo();

} // namespace qz
