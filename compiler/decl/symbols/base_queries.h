// Questions about derivation: whether a class is a base of another, how often, how accessibly, and where it lies.
// Classes that await instantiation are instantiated first; bases that depend on template parameters are passed over.
#pragma once

#include "compiler/decl/symbols/type.h"

namespace qz {

struct BasePaths {
    int count = 0;                      // distinct subobjects; 2 stands for any larger number
    bool is_public = false;             // some path has only public edges
    TypeRecord* virtual_base = nullptr; // the virtual base that the path runs through
    TypeRecord* holder = nullptr;       // the class that has the target as a direct non-virtual base
};

// A class is not a base of itself here.
BasePaths count_base_paths(TypeRecord* base, TypeRecord* derived);

enum class BaseMatch : uint8_t { any = 0, unique_public = 1, unique = 2 };

bool is_base_or_same_class(TypeRecord* base, TypeRecord* derived, BaseMatch match = BaseMatch::any);
// The same class, or a unique base that the code being compiled may convert to.
bool is_accessible_base_class(TypeRecord* base, TypeRecord* derived);
bool is_public_unique_base(TypeRecord* base, TypeRecord* derived);
bool is_unique_base_class(TypeRecord* base, TypeRecord* derived);

inline constexpr int32_t no_virtual_base = -1;

struct BaseOffset {
    int32_t offset = 0; // within the virtual base on the path, or else within the derived class; -1 after a message
    int32_t virtual_pointer_offset = no_virtual_base; // where the derived class keeps its pointer to that virtual base

    bool through_virtual_base() const { return virtual_pointer_offset != no_virtual_base; }
};

// Reports a base that lies only behind two virtual edges.
BaseOffset base_subobject_offset(TypeRecord* base, TypeRecord* derived);
// In an object whose complete type is `derived`, where virtual bases too have fixed places.
int32_t complete_object_base_offset(TypeRecord* base, TypeRecord* derived);
// The offset of the pointer through which `derived` reaches its virtual base, or `no_virtual_base`.
int32_t virtual_base_index(TypeRecord* base, TypeRecord* derived);
// The class whose base list has the virtual edge that leads to `base`; null when there is none or it is `derived`.
TypeRecord* find_virtual_base_holder(TypeRecord* base, TypeRecord* derived);
// Whether converting between two pointers to classes changes the address.
bool class_pointer_conversion_adjusts(TypeRecord* to, TypeRecord* from);

} // namespace qz
