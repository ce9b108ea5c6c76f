// The pieces of an object, as the compiler-made parts of constructors, destructors and assignment operators reach them.
// Their addresses are computed from offsets, so access rights and ambiguous names play no part.
#pragma once

#include "compiler/core/base/forward.h"
#include "compiler/core/base/source_position.h"

#include <cstdint>
#include <vector>

namespace qz {

struct ClassBaseNode;

// `pointer` plus a number of bytes, as a pointer to `target` with the same qualifiers.
ExprNode* offset_pointer(ExprNode* pointer, int32_t offset, TypeRecord* target);
ExprNode* this_plus_offset(int32_t offset, TypeRecord* target);

// The virtual base of an object that may be part of a larger one.
ExprNode* virtual_base_pointer(ExprNode* pointer, TypeRecord* base);

// The member as an lvalue. A reference is the address that it holds.
ExprNode* member_object(ExprNode* pointer, SymbolRecord* member);

// The data members that are built, copied and destroyed in their own right: neither the table pointer nor properties,
// and an anonymous union but not the members that it lends to the class.
bool is_own_data_member(const SymbolRecord* member);
std::vector<SymbolRecord*> own_data_members(const TypeRecord* class_type);

std::vector<const ClassBaseNode*> non_virtual_bases(const TypeRecord* class_type);
std::vector<const ClassBaseNode*> all_virtual_bases(const TypeRecord* class_type);

// While the constructor or destructor of a base runs, its virtual tables assume its own layout. This brackets such a
// call with corrections of the displacement words by which their thunks find the real one.
ExprNode* with_displacements(const ClassBaseNode& base, ExprNode* call);

// Generated code that goes either to the back end, statement by statement, or into one expression.
class PieceList {
public:
    void add(ExprNode* tree, SourcePosition position = {});

    void emit() const;
    ExprNode* join() const; // null when there is nothing

private:
    struct Piece {
        ExprNode* tree;
        SourcePosition position;
    };
    std::vector<Piece> pieces_;
};

} // namespace qz
