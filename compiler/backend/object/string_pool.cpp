// The pool of string literals, and its form in assembler text: printable runs in quotes, everything else as numbers.
#include "compiler/backend/object/string_pool.h"

#include "compiler/backend/object/output_file.h"
#include "compiler/backend/object/segment.h"
#include "compiler/core/base/state.h"
#include "compiler/core/options/options.h"
#include "compiler/unit/queries/symbol_queries.h"
#include "platform/bytes.h"

#include <algorithm>
#include <ranges>
#include <unordered_map>

namespace qz {
namespace {

// Every text that a zero byte ends, by the hash of the text without its zero: where that zero first stands. A literal
// with no other zero is found there without a search through the whole pool.
struct ZeroEnds {
    std::unordered_map<uint64_t, uint32_t> first;
    size_t indexed = 0; // the pool up to here is in `first`
};

struct StringPool {
    platform::Bytes bytes;
    ZeroEnds zero_ends;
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

// Texts are hashed from their last byte back, so that one walk from a zero gives the hashes of all that end there.
uint64_t add_to_hash(uint64_t hash, uint8_t byte)
{
    return hash * 0x100000001b3 + byte;
}

uint64_t hash_text(std::span<const uint8_t> text)
{
    uint64_t hash = 0;
    for (auto byte = text.rbegin(); byte != text.rend(); ++byte)
        hash = add_to_hash(hash, *byte);
    return hash;
}

void index_zero_ends(ZeroEnds& ends, std::span<const uint8_t> pool)
{
    if (ends.indexed > pool.size())
        ends = {};
    for (size_t zero = ends.indexed; zero < pool.size(); ++zero) {
        if (pool[zero] != 0)
            continue;
        uint64_t hash = 0;
        ends.first.try_emplace(hash, zero);
        for (size_t index = zero; index > 0 && pool[index - 1] != 0; --index) {
            hash = add_to_hash(hash, pool[index - 1]);
            ends.first.try_emplace(hash, zero);
        }
    }
    ends.indexed = pool.size();
}

// The offset of the first occurrence of the literal that runs from `start` to the end of the pool.
size_t first_occurrence(size_t start)
{
    std::span<const uint8_t> text = std::span(pool.bytes).subspan(start);
    std::span<const uint8_t> body = text.first(text.size() - 1);
    if (text.back() == 0 && std::ranges::find(body, 0) == body.end()) {
        index_zero_ends(pool.zero_ends, std::span(pool.bytes).first(start));
        auto entry = pool.zero_ends.first.find(hash_text(body));
        if (entry == pool.zero_ends.first.end())
            return start;
        size_t zero = entry->second;
        if (zero >= body.size() &&
            std::ranges::equal(body, std::span(pool.bytes).subspan(zero - body.size(), body.size())))
            return zero - body.size();
    }
    // Another text with the same hash, or a literal with zeros inside.
    auto* found = static_cast<const uint8_t*>(memmem(pool.bytes.data(), pool.bytes.size(), text.data(), text.size()));
    return static_cast<size_t>(found - pool.bytes.data());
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
    size_t offset = first_occurrence(start);
    pool.bytes.resize(std::max(size_t{start}, offset + length));
    return static_cast<uint32_t>(offset);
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
