#include "compiler/ide/value_text.h"

#include "compiler/core/base/compilation.h"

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

} // namespace qz::ide
