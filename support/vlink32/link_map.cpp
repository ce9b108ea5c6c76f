// The map file: every segment of every module, then the public symbols, each list by address.
#include "support/vlink32/image.h"

#include <algorithm>
#include <cstdio>

namespace qz::vlink32 {
namespace {

std::string hexadecimal(uint32_t value)
{
    char text[9];
    std::snprintf(text, sizeof text, "%08X", value);
    return text;
}

std::string padded(std::string text)
{
    text.resize(std::max<size_t>(text.size() + 1, 12), ' ');
    return text;
}

std::string sorted_lines(std::vector<std::string> lines)
{
    std::ranges::sort(lines);
    std::string text;
    for (const std::string& line : lines)
        text += line + '\n';
    return text;
}

} // namespace

std::string link_map(const Link& link, const Image& image)
{
    std::vector<std::string> segments, symbols;
    for (const ObjectModule& module : link.modules)
        for (const Segment& segment : module.segments)
            if (segment.rva != 0 && segment.size != 0)
                segments.push_back(hexadecimal(image.base + segment.rva) + "  " + hexadecimal(segment.size) + "  " +
                                   padded(segment.name) + padded(segment.class_name) + module.path);
    for (const Symbol& symbol : link.symbols)
        if (symbol.segment && symbol.segment->rva != 0)
            symbols.push_back(hexadecimal(image.base + symbol.rva()) + "  " + symbol.name +
                              (symbol.import ? " (imported from " + symbol.import->dll + ")" : ""));
    return "Address   Length    Segment     Class       Module\n" + sorted_lines(segments) + "\nAddress   Symbol\n" +
           sorted_lines(symbols);
}

} // namespace qz::vlink32
