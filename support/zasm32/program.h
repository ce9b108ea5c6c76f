// The program being assembled. A segment is a row of fixed bytes with stretches between them: jumps, padding and
// reserved space, whose sizes are settled last. Until then no offset is known, so values that depend on labels stay
// symbolic, and the places that wait for them are noted as fields.
#pragma once

#include "platform/bytes.h"
#include "platform/omf.h"
#include "support/zasm32/tokens.h"

#include <deque>
#include <optional>
#include <unordered_map>

namespace qz::zasm32 {

struct Segment;
struct Symbol;

// A constant plus multiples of the addresses of labels and externals. Arithmetic wraps.
struct Value {
    struct Term {
        const Symbol* symbol;
        uint64_t factor;
    };

    uint64_t constant = 0;
    std::vector<Term> terms = {};
};

// Behind so many fixed bytes and so many stretches of a segment.
struct Position {
    uint32_t bytes = 0;
    uint32_t stretches = 0;
};

struct Symbol {
    enum class Kind { label, external, equate };

    std::string_view name;
    Kind kind = Kind::label;
    uint32_t data_size = 0; // of what it names; 0 for code

    // A code label may repeat between procedures, which are numbered from 1.
    uint32_t procedure = 0;
    Symbol* namesake = nullptr;

    // Of a label, and for an equate the place that "$" means in its text.
    Segment* segment = nullptr;
    Position position = {};

    std::span<const Token> text = {};   // of an equate, which is read again at every use
    std::optional<Value> assigned = {}; // the latest value given by "="
    uint32_t external_index = 0;
};

// Both forms end in their displacement: one byte and four. An instruction without a short form starts long.
struct Jump {
    platform::Bytes short_form, long_form;
    Value target;
    bool is_long = false;
};

struct Stretch {
    uint32_t bytes_before = 0;
    uint32_t line = 0;
    std::optional<Jump> jump = {};
    uint32_t alignment = 0;
    uint32_t size = 0;
    uint32_t total_size = 0; // of this one and all before it
};

enum class FieldKind { number, self_relative, far_pointer };

struct Field {
    Position position;
    uint32_t size;
    FieldKind kind;
    Value value;
    uint32_t line;
};

struct Fixup {
    uint32_t offset;
    omf::FixupLocation location;
    omf::FixupTarget target;
    uint32_t index;
};

struct LineNumber {
    Position position;
    uint32_t file;
    uint16_t number;
};

struct Segment {
    std::string_view name;
    std::string class_name;
    uint32_t alignment = 1;
    const Segment* base = nullptr; // of a virtual segment
    uint32_t index = 0;

    platform::ByteWriter bytes;
    std::vector<Stretch> stretches;
    std::vector<Field> fields;
    std::vector<LineNumber> lines;

    // The result of `lay_out`. A segment that only reserves space has no contents.
    platform::Bytes contents;
    std::vector<Fixup> fixups;

    Position here() const { return {static_cast<uint32_t>(bytes.size()), static_cast<uint32_t>(stretches.size())}; }
    uint32_t offset_of(Position at) const
    {
        return at.bytes + (at.stretches ? stretches[at.stretches - 1].total_size : 0);
    }
    uint32_t size() const { return offset_of(here()); }
};

struct Group {
    std::string_view name;
    std::vector<const Segment*> segments;
};

struct Public {
    std::string_view name;
    Value value;
    bool is_exported;
    uint32_t line;
};

struct Program {
    std::vector<std::string> source_files; // the first names the module
    std::deque<Segment> segments;
    std::vector<Group> groups;
    std::vector<const Symbol*> externals; // numbered behind the virtual segments
    std::vector<Public> publics;
    std::vector<platform::Bytes> comments; // each starts with its class
    std::deque<Symbol> symbols;
    std::unordered_map<std::string_view, Symbol*> symbols_by_name;

    // The procedure's own label of that name, else the one outside all procedures, else the first.
    Symbol* find(std::string_view name, uint32_t procedure = 0) const;
};

// A value after layout: a number, or an offset from a segment or an external.
struct Resolved {
    uint64_t offset = 0;
    const Segment* segment = nullptr;
    const Symbol* external = nullptr;
};

// Settles all sizes and fills in the contents and fix-ups. Both throw SourceError.
void lay_out(Program& program);
Resolved resolve(const Value& value);

// Runs a step of the work for a source line, and gives its error the line's number.
template <typename Step>
void at_line(uint32_t line, Step step)
{
    try {
        step();
    } catch (SourceError& error) {
        error.line = line;
        throw;
    }
}

} // namespace qz::zasm32
