// The bytes of objects with static storage.
#pragma once

#include "compiler/backend/object/data_emitter.h"
#include "compiler/core/base/forward.h"

#include <string_view>
#include <vector>

namespace qz {

// Places the variable in its segment, which stays selected for as long as this object lives.
class StaticStorage {
public:
    explicit StaticStorage(SymbolRecord* variable);

private:
    SegmentSelection selection_;
};

// An object of the compiler's own, in no scope. The caller emits its storage.
SymbolRecord* make_static_object(TypeRecord* type, SegmentId segment);

// Emits the object behind a named constant.
void emit_constant_storage(SymbolRecord* object, int32_t value);

// Emits an object whose only contents are the address of its virtual table.
void emit_static_object_with_vptr(SymbolRecord* variable);

// Collects the constant parts of an object, by ascending offset, and emits them in one piece. Parsing an initializer
// may emit other objects, and the size of an array may not be known before its end.
class InitialData {
public:
    // A lowered constant or address, or a constant member pointer.
    void add_value(uint32_t offset, ExprNode* value, uint32_t size);
    void add_text(uint32_t offset, std::string_view bytes);
    void add_bit_field(uint32_t offset, const SymbolRecord* member, int64_t value);

    // While there are none, the expression nodes that the values came from may be given up.
    bool holds_nodes() const { return holds_nodes_; }

    void emit(SymbolRecord* variable) const;

    // For an array of characters, which then shares its bytes with any equal text.
    void emit_to_string_pool(SymbolRecord* variable) const;

private:
    struct Piece {
        uint32_t offset;
        uint32_t size;
        ExprNode* value = nullptr;     // null when the piece is in `bytes_`
        uint32_t position = 0;         // there
        TypeRecord* element = nullptr; // the bytes are a row of integers of this type
    };

    void add_integer(uint32_t offset, const ExprNode* value, uint32_t size);
    void emit_integers(const Piece& row) const;

    std::vector<Piece> pieces_;
    std::vector<uint8_t> bytes_;
    bool holds_nodes_ = false;
};

} // namespace qz
