// Every record that must survive into a precompiled header lives in one address range, the SAVE region, which is
// written and read as a single image. A header in front of each block gives its kind and size, so the image can be
// walked and its pointers relocated. A record that lives here is trivially copyable, points only into the region, and
// says where its pointers are:
//
//     struct FriendEntry {
//         static constexpr SaveBlobKind blob_kind = SaveBlobKind::friend_entry;
//         FriendEntry* next = nullptr;
//         SymbolRecord* symbol = nullptr;
//         void visit_pointers(PointerVisitor& visit) { visit(next, symbol); }
//     };
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace qz {

// One kind for each type of record.
enum class SaveBlobKind : uint8_t {
    filler,
    text,          // bytes without pointers
    pointer_array, // nothing but pointers

    // Options
    option_context,

    // Scanner and preprocessor
    name,
    macro,
    token_chunk,
    token_value,
    include_guard,
    comment_record,

    // Declarations
    scope,
    type,
    symbol,
    parameter,
    class_info,
    class_base,
    member_table,
    access_entry,
    exception_spec,
    symbol_list_node,
    reference_list,
    reference_entry,
    property,

    // Expressions
    expr_node,
    friend_entry,
    friend_list,

    // Templates
    template_links,
    name_list_node,

    // End-of-unit work
    static_initializer,

    count
};

// Is shown each pointer of a record once, null or not, and may change it.
class PointerVisitor {
public:
    template <class... Pointees>
    void operator()(Pointees*&... pointers)
    {
        (visit(&pointers), ...);
    }

protected:
    ~PointerVisitor() = default;

    virtual void visit(void* address_of_pointer) = 0;
};

struct SaveBlobHeader {
    uint32_t size; // of the block behind the header, a multiple of 8
    SaveBlobKind kind;
    uint8_t unused[3];
};

// How the blocks of one kind are walked. Each record type enters itself, so the walker needs to know none of them.
struct SaveBlobType {
    void (*visit_pointers)(void* record, PointerVisitor& visit) = nullptr;
};

const SaveBlobType& save_blob_type(SaveBlobKind kind);
bool register_save_blob_type(SaveBlobKind kind, SaveBlobType type);

template <class T>
inline const bool is_registered_blob = register_save_blob_type(T::blob_kind, {[](void* record, PointerVisitor& visit) {
                                                                   static_cast<T*>(record)->visit_pointers(visit);
                                                               }});

// A zeroed block, aligned to 8 or 16 bytes.
void* allocateSAVEblob(SaveBlobKind kind, size_t size, size_t alignment = 8);

// A record with `extra` zeroed bytes behind it, for a text or a table of its own.
template <class T, class... Arguments>
T* new_saved_with_tail(size_t extra, Arguments&&... arguments)
{
    static_assert(std::is_trivially_copyable_v<T>);
    (void)is_registered_blob<T>;
    return new (allocateSAVEblob(T::blob_kind, sizeof(T) + extra, alignof(T))) T{std::forward<Arguments>(arguments)...};
}

template <class T, class... Arguments>
T* new_saved(Arguments&&... arguments)
{
    return new_saved_with_tail<T>(0, std::forward<Arguments>(arguments)...);
}

// `count` null pointers.
template <class T>
T** new_saved_pointers(size_t count)
{
    return static_cast<T**>(allocateSAVEblob(SaveBlobKind::pointer_array, count * sizeof(T*)));
}

const char* save_text(std::string_view text); // with a zero behind it

bool in_save_region(const void* address);

// The used part of the region.
std::span<std::byte> save_image();

// For the fault handler: whether a refused write was to a kept image, whose page is writable now.
bool unprotect_save_page(const void* address);

// At the end of a unit. The next allocation begins an empty region.
void release_save_region();

} // namespace qz
