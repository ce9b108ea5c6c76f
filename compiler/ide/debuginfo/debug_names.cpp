// A mangled signature starts with "$q" (or "$xq", "$wq", "$xwq" for const, volatile and both) after the name.
#include "compiler/ide/debuginfo/debug_names.h"

#include "compiler/decl/names/demangler.h"

#include <cctype>

namespace qz::debuginfo {
namespace {

bool starts_signature(std::string_view rest)
{
    for (std::string_view marker : {"$q", "$xq", "$wq", "$xwq"})
        if (rest.starts_with(marker))
            return true;
    return false;
}

char upper(char c)
{
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

} // namespace

NameHash debug_name_hash(std::string_view text)
{
    const bool is_mangled = text.starts_with('@');
    uint32_t sum = 0;
    size_t length = 0;
    for (; length < text.size(); ++length) {
        if (is_mangled && text[length] == '$' && starts_signature(text.substr(length)))
            break;
        sum += static_cast<unsigned char>(upper(text[length]));
    }
    return {static_cast<uint16_t>(sum - length), length};
}

bool equal_ignoring_case(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (upper(a[i]) != upper(b[i]))
            return false;
    return true;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

std::string display_qualified_name(std::string_view text)
{
    if (text.find('@') == text.npos)
        return std::string(text);
    auto readable = [](std::string_view piece) {
        DemangledName name = demangle_name(piece);
        return name.text.empty() || name.status.has_any(NameStatus::malformed | NameStatus::not_mangled)
                   ? std::string(piece)
                   : name.text;
    };
    std::string result;
    for (size_t at = 0;;) {
        const size_t end = text.find("::", at);
        const std::string_view piece = text.substr(at, end == text.npos ? text.npos : end - at);
        if (piece.starts_with("~@"))
            result += "~" + readable(piece.substr(1));
        else if (piece.starts_with('@'))
            result += readable(piece);
        else
            result += piece;
        if (end == text.npos)
            return result;
        result += "::";
        at = end + 2;
    }
}

} // namespace qz::debuginfo
