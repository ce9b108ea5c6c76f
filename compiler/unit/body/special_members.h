// The code that the compiler adds to constructors and destructors, and the bodies of implicit members. All of it is for
// the current function, and unfinished: neither folded nor marked.
#pragma once

#include "compiler/unit/body/subobjects.h"

namespace qz {

// How one base or member is initialized.
struct SubobjectInitializer {
    const ClassBaseNode* base = nullptr;
    SymbolRecord* member = nullptr;
    ExprNode* tree = nullptr; // null when there is nothing to do
    SourcePosition position = {};
};

using InitializerList = std::vector<SubobjectInitializer>;

// Parses the list after `:`, if there is one, and stops at the `{` of the body.
InitializerList parse_ctor_initializers();

// Builds the virtual bases if they are this constructor's, the direct bases, the table pointers and the members. What
// the list does not name is constructed by default.
PieceList compile_ctor_initializers(const InitializerList& initializers);

// Tells the unwinder that all bases and members exist, as they do during a constructor's or destructor's own body.
ExprNode* guard_all_subobjects();

// The address of a base in `*this`. A virtual one is only ever asked for in a complete object.
ExprNode* base_subobject_address(const ClassBaseNode& base);

// The base's node in the class of the current function: among its virtual bases, else its direct ones; or null.
const ClassBaseNode* find_initializable_base(const TypeRecord* base);

// What precedes the statements of a destructor. `has_statements` is false when there are none that could throw.
PieceList destructor_prologue(bool has_statements);

// Destroys the members and bases, and frees the memory if the caller asks for it.
PieceList destructor_epilogue();

// Whether the destructor has anything to do: false for a null object.
ExprNode* make_destructor_test();

// The whole body of an implicit member, with the value that it returns.
ExprNode* implicit_member_body_expression();

} // namespace qz
