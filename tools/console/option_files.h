// Splitting the two kinds of file that hold command-line words. In both, blanks separate, double quotes group and are
// dropped, a semicolon in front of a word starts a comment, and the byte 0x1A ends the file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qz {

std::vector<std::string> split_response_file(std::string_view text);

// Here \" also stands for a quote, and -H"name" keeps its quotes.
std::vector<std::string> split_configuration_file(std::string_view text);

} // namespace qz
