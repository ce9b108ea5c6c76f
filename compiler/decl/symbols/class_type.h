// What a struct, union or class has beyond the common type record: members, bases, friends, layout and the flags that
// say which of its special members do any work.
#pragma once

#include "compiler/core/base/flags.h"
#include "compiler/core/base/forward.h"
#include "compiler/core/memory/save_region.h"
#include "compiler/decl/symbols/template_links.h"

namespace qz {

struct MemberTable;

enum class CallingConvention : uint8_t {
    none = 0, // not written; a function type always has one
    cdecl_call = 1,
    pascal_call = 2,
    fastcall = 3,
    fortran_call = 4,
    stdcall = 5,
};

// The access of a member. Greater means more accessible.
enum class Access : uint8_t {
    none = 0,
    private_access = 1,
    protected_access = 2,
    public_access = 3,
};

// The object model of a class, fixed by the switches and attributes in force at its head.
enum class ClassModel : uint16_t {
    indirect_virtual_base_pointers = 0x0001, // -Vv: no pointers of its own to the virtual bases of its bases
    old_virtual_base_pointers = 0x0002,      // -Vb, through -Vo
    class_arguments_by_reference = 0x0004,   // -Va
    this_pushed_first = 0x0008,              // -Vp
    no_displacement_slots = 0x0010,          // -Vc
    vtable_pointer_last = 0x0020,            // -Vt
    fast_this = 0x0040,
    no_vtable = 0x0100,             // `novtable`: constructors store no table pointer
    pascal_implementation = 0x0200, // its virtual table is defined elsewhere
    pascal_class = 0x0400,          // `ostrelclass`: a class of the Pascal-family library
    pascal_return = 0x0800,         // `ostrelreturn`
    rtti = 0x1000,
    imported = 0x2000,
};
QZ_FLAGS(ClassModel);
using ClassModelFlags = Flags<ClassModel>;

// The part of the model that a class and its bases must agree on.
inline constexpr ClassModelFlags class_model_switches =
    ClassModel::indirect_virtual_base_pointers | ClassModel::old_virtual_base_pointers |
    ClassModel::class_arguments_by_reference | ClassModel::this_pushed_first | ClassModel::no_displacement_slots |
    ClassModel::vtable_pointer_last;

// What the class key, the bases and the members make of a class.
enum class ClassTrait : uint16_t {
    is_union = 0x0001,
    class_key = 0x0002, // declared with `class`
    exported = 0x0010,
    has_constructors = 0x0020, // construction is not trivial
    has_destructor = 0x0040,
    has_virtual_bases = 0x0080,
    abstract = 0x0100,
    not_aggregate = 0x0200,  // cannot be initialized with braces
    has_assignment = 0x0400, // copying goes through `operator=`
    not_empty = 0x0800,
    polymorphic = 0x1000,
    needs_constructor_call = 0x4000, // storing the table pointer is not enough to construct an object
    body_seen = 0x8000,
};
QZ_FLAGS(ClassTrait);
using ClassTraits = Flags<ClassTrait>;

enum class BaseFlag : uint16_t {
    is_virtual = 0x04,
    primary = 0x08,                  // at offset 0, sharing the derived class's table pointer
    added_by_layout = 0x10,          // a pointer to an indirect virtual base; lookups and path counts skip it
    indirect = 0x20,                 // in the virtual-base list: reached only through another virtual base
    needs_displacement = 0x200,      // the virtual base has a displacement word in front of it
    class_has_displacements = 0x400, // on the first base: construction must shift displacement words
};
QZ_FLAGS(BaseFlag);
using BaseFlags = Flags<BaseFlag>;

// An entry of a base list or of a virtual-base list.
struct ClassBaseNode {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::class_base;

    ClassBaseNode* next = nullptr;
    TypeRecord* base = nullptr; // a class, or in a class template a template kind
    // In a base list: the offset of the subobject, or of the pointer to a virtual base. In a virtual-base list: the
    // offset of the base in a complete object.
    uint32_t offset = 0;
    BaseFlags flags;
    Access access = Access::none;

    bool is_virtual() const { return flags.has(BaseFlag::is_virtual); }
    bool is_primary() const { return flags.has(BaseFlag::primary); }
    bool is_added_by_layout() const { return flags.has(BaseFlag::added_by_layout); }
    bool is_public() const { return access == Access::public_access; }

    void visit_pointers(PointerVisitor& visit) { visit(next, base); }
};

struct FriendEntry {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::friend_entry;

    FriendEntry* next = nullptr;
    TypeRecord* type = nullptr;
    uint32_t line = 0;
    uint16_t file_index = 0;

    void visit_pointers(PointerVisitor& visit) { visit(next, type); }
};

// A base member named by a using-declaration or an access declaration of the class.
struct AccessEntry {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::access_entry;

    AccessEntry* next = nullptr;
    SymbolRecord* member = nullptr; // null once the entry has been dropped
    uint32_t line = 0;
    uint16_t file_index = 0;
    Access access = Access::none;
    bool is_using = false;

    void visit_pointers(PointerVisitor& visit) { visit(next, member); }
};

struct PropertyRecord {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::property;
    static constexpr int32_t no_index = INT32_MIN;

    SymbolRecord* read = nullptr; // the accessors: a data member, a member function or null
    SymbolRecord* write = nullptr;
    SymbolRecord* stored = nullptr;
    SymbolRecord* inherited = nullptr;         // the base property that this one redeclares
    ParameterNode* index_parameters = nullptr; // of an array property
    int32_t index = no_index;
    int32_t dispid = 0;
    int32_t default_value = 0;
    int16_t property_number = 0; // position among the published properties
    bool has_default = false;
    bool stored_constant = true;

    void visit_pointers(PointerVisitor& visit) { visit(read, write, stored, inherited, index_parameters); }
};

struct ClassInfo {
    static constexpr SaveBlobKind blob_kind = SaveBlobKind::class_info;

    SymbolRecord* members = nullptr; // in declaration order, through `next_member`
    MemberTable* member_table = nullptr;
    ScopeRecord* scope = nullptr; // C++: null until the body is opened
    ClassBaseNode* bases = nullptr;
    ClassBaseNode* virtual_bases = nullptr;
    AccessEntry* using_members = nullptr;
    FriendEntry* friends = nullptr;             // the classes that it names as friends
    FriendEntry* grantors = nullptr;            // the classes that name it as a friend
    SymbolListNode* friend_functions = nullptr; // of a class template: declared anew by each instance
    SymbolRecord* vtable_symbol = nullptr;
    NameRecord* local_prefix = nullptr; // keeps the link names of a local class apart from its namesakes
    TemplateLinks* template_links = nullptr;
    SymbolRecord* outermost_tag = nullptr; // of a nested class: that of the class around all, once it was looked for

    uint32_t size_without_virtual_bases = 0;
    uint32_t dtor_count = 0;     // destructor-count units of one object
    uint32_t option_context = 0; // of a class template and its instances; 0 when none
    int16_t vtable_size = 0;     // in bytes
    int16_t dynamic_count = 0;   // the index of the last dynamic method: zero or negative
    int16_t property_count = 0;  // published properties, inherited ones included
    ClassModelFlags model;
    ClassTraits traits;
    uint8_t alignment = 0;
    CallingConvention convention = CallingConvention::none; // written in the class head
    bool empty_as_base = false;                             // -Ve: takes no space as a base
    bool empty_as_member = false;                           // -Vx: takes no space as a member

    void visit_pointers(PointerVisitor& visit)
    {
        visit(members, member_table, scope, bases, virtual_bases, using_members, friends, grantors, friend_functions,
              vtable_symbol, local_prefix, template_links, outermost_tag);
    }
};

} // namespace qz
