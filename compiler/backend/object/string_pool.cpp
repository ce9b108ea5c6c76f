// The pool of string literals, and its form in assembler text: printable runs in quotes, everything else as numbers.
#include "compiler/backend/object/string_pool.h"

#include "compiler/backend/object/output_file.h"
#include "compiler/backend/object/segment.h"
#include "compiler/core/base/state.h"
#include "compiler/core/options/options.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/bytes.h"

#include <algorithm>

namespace qz {
namespace {

struct StringPool {
    platform::Bytes bytes;
};

StringPool pool;
const StateRegion pool_region{pool};

bool is_quotable(char character)
{
    return character >= ' ' && character <= '~' && character != '"';
}

void write_pool_text(std::string_view text)
{
    constexpr size_t first_column = 16, last_column = 74, number_width = 4, longest_run = 59;

    size_t column = 0; // 0 while no line is open
    for (size_t offset = 0; offset < text.size();) {
        size_t run = 0;
        while (run < longest_run && offset + run < text.size() && is_quotable(text[offset + run]))
            ++run;
        if (column != 0 && (run != 0 || column >= last_column)) {
            put_asm("\r\n");
            column = 0;
        }
        if (run != 0) {
            put_asm("\t;\ts@+", offset, ":\r\n\tdb\t\"", text.substr(offset, run), '"');
            column = first_column + run;
            offset += run;
        } else {
            put_asm(column == 0 ? "\tdb\t" : ",", static_cast<uint8_t>(text[offset++]));
            column = std::max(column, first_column) + number_width;
        }
    }
    put_asm("\r\n");
}

} // namespace

void append_string_pool_byte(uint8_t byte)
{
    pool.bytes.push_back(byte);
}

void append_string_pool_bytes(std::span<const uint8_t> bytes)
{
    pool.bytes.insert(pool.bytes.end(), bytes.begin(), bytes.end());
}

uint32_t string_pool_size()
{
    return static_cast<uint32_t>(pool.bytes.size());
}

std::span<const uint8_t> string_pool_bytes()
{
    return pool.bytes;
}

// The earlier occurrence may run on into the new copy, of which that much then stays.
uint32_t merge_pooled_string(uint32_t start)
{
    size_t length = pool.bytes.size() - start;
    if (length == 0)
        return start;
    const uint8_t* text = pool.bytes.data();
    auto* found = static_cast<const uint8_t*>(memmem(text, pool.bytes.size(), text + start, length));
    auto offset = static_cast<uint32_t>(found - text);
    pool.bytes.resize(std::max<size_t>(start, offset + length));
    return offset;
}

void backend::flush_string_pool()
{
    SymbolRecord* symbol = default_data_symbol();
    if (pool.bytes.empty() && !symbol->leaf)
        return;
    select_segment(symbol_segment(symbol));
    define_symbol_label(symbol);
    if (CONFIG.assembly_output)
        write_pool_text(platform::as_text(pool.bytes));
    current_segment().put_bytes(pool.bytes);
    align_segment(current_segment().alignment);
}

} // namespace qz
