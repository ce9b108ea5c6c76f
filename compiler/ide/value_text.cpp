#include "compiler/ide/value_text.h"

#include "compiler/core/base/compilation.h"
#include "compiler/decl/names/demangler.h"

#include <cstring>
#include <new>
#include <string>

namespace qz::ide {

ValueTextWriter value_text;

void begin_value_text(ValueTextHook hook, uint32_t size, char* buffer)
{
    value_text.start = value_text.cursor = buffer;
    value_text.last = buffer && size ? buffer + size - 1 : buffer;
    value_text.overflow = std::move(hook);
    value_text.allocations.clear();
    if (buffer && size)
        *buffer = 0;
}

void value_text_put_char(char c)
{
    ValueTextWriter& w = value_text;
    if (!w.cursor || w.cursor >= w.last) {
        if (!w.overflow || !w.overflow(w) || !w.cursor || w.cursor >= w.last) {
            w.structure_depth = 0;
            leave_compilation(RecoveryCode::evaluation_abandoned);
        }
    }
    *w.cursor++ = c;
    *w.cursor = 0;
}

void value_text_put(std::string_view text)
{
    ValueTextWriter& w = value_text;
    if (w.cursor && text.size() <= size_t(w.last - w.cursor)) {
        std::memcpy(w.cursor, text.data(), text.size());
        w.cursor += text.size();
        *w.cursor = 0;
        return;
    }
    for (char c : text)
        value_text_put_char(c);
}

void* value_text_alloc(size_t size)
{
    std::byte* block = new (std::nothrow) std::byte[size ? size : 1];
    if (!block)
        leave_compilation(RecoveryCode::evaluation_abandoned);
    value_text.allocations.emplace_back(block);
    return block;
}

void free_value_text_allocs()
{
    value_text.allocations.clear();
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

} // namespace qz::ide
