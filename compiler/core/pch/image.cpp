#include "compiler/core/pch/image.h"

#include "compiler/core/base/header_roots.h"
#include "compiler/core/base/state.h"
#include "compiler/decl/symbols/symbol.h"
#include "platform/debug_format.h"

#include <algorithm>

namespace qz {
namespace {

uintptr_t address_of(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

// No record starts at offset 0, where a block header is, so null stays null. A record that is no longer in use may
// still point at memory of a function long finished; such a pointer becomes null too.
uintptr_t offset_in_region(uintptr_t pointer)
{
    std::span<std::byte> region = save_image();
    uintptr_t offset = pointer - address_of(region.data());
    return offset <= region.size() ? offset : 0;
}

class ToOffsets final : public PointerVisitor {
    void visit(void* pointer) override
    {
        platform::store(pointer, offset_in_region(platform::load<uintptr_t>(pointer)));
    }
};

class ToPointers final : public PointerVisitor {
public:
    explicit ToPointers(std::span<std::byte> image) : image_(image) {}

    bool in_bounds = true;

private:
    void visit(void* pointer) override
    {
        auto offset = platform::load<uintptr_t>(pointer);
        in_bounds &= offset <= image_.size();
        platform::store(pointer, offset == 0 ? 0 : address_of(image_.data()) + offset);
    }

    std::span<std::byte> image_;
};

// Calls `handle(kind, block)` until it fails. False also when a header leads out of the image.
template <class Handle>
bool for_each_block(std::span<std::byte> image, Handle handle)
{
    while (image.size() >= sizeof(SaveBlobHeader)) {
        auto header = platform::load<SaveBlobHeader>(image.data());
        image = image.subspan(sizeof header);
        if (header.kind >= SaveBlobKind::count || header.size > image.size() || header.size % sizeof header != 0 ||
            !handle(header.kind, image.first(header.size)))
            return false;
        image = image.subspan(header.size);
    }
    return image.empty();
}

bool visit_block(SaveBlobKind kind, std::span<std::byte> block, PointerVisitor& visit)
{
    const SaveBlobType& type = save_blob_type(kind);
    if (block.size() < type.record_size)
        return false;
    if (type.visit_pointers)
        type.visit_pointers(block.data(), visit);
    else if (kind == SaveBlobKind::pointer_array)
        for (void*& pointer : std::span(reinterpret_cast<void**>(block.data()), block.size() / sizeof(void*)))
            visit(pointer);
    return true;
}

// What the back end has noted in the records is true only of this unit's output.
void forget_output(SaveBlobKind kind, std::byte* record)
{
    if (kind == SaveBlobKind::symbol) {
        auto* symbol = reinterpret_cast<SymbolRecord*>(record);
        symbol->object_name = nullptr;
        symbol->leaf = nullptr;
        symbol->label = nullptr;
        symbol->flags.clear(SymbolFlag::on_object_list);
        symbol->member_flags.clear(MemberFlag::described);
    } else if (kind == SaveBlobKind::type) {
        auto* type = reinterpret_cast<TypeRecord*>(record);
        if (type->debug_index >= debug_format::first_type_index)
            type->debug_index = 0;
    }
}

class RootWriter final : public RootVisitor {
public:
    void require(bool condition) override { is_complete &= condition; }

    platform::ByteWriter bytes;
    bool is_complete = true;

private:
    void visit(void* pointer) override
    {
        bytes.u32(static_cast<uint32_t>(offset_in_region(platform::load<uintptr_t>(pointer))));
    }
    void visit_bytes(void* value, size_t size) override { bytes.bytes({static_cast<uint8_t*>(value), size}); }
};

class RootReader final : public RootVisitor {
public:
    RootReader(platform::ByteSpan roots, std::span<std::byte> image) : reader_(roots), image_(image) {}

    void require(bool) override {}

private:
    void visit(void* pointer) override
    {
        uint32_t offset = reader_.u32();
        platform::store(pointer, offset == 0 || offset > image_.size() ? nullptr : image_.data() + offset);
    }

    void visit_bytes(void* value, size_t size) override
    {
        platform::ByteSpan bytes = reader_.bytes(size);
        std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(value));
    }

    platform::ByteReader reader_;
    std::span<std::byte> image_;
};

void visit_all_roots(RootVisitor& visit)
{
    for (const StateRegion* region = StateRegion::first; region; region = region->next)
        if (region->visit_roots)
            region->visit_roots(region->live, visit);
}

} // namespace

platform::Bytes capture_image()
{
    const auto* region = reinterpret_cast<const uint8_t*>(save_image().data());
    platform::Bytes image(region, region + save_image().size());
    ToOffsets to_offsets;
    for_each_block(std::as_writable_bytes(std::span(image)), [&](SaveBlobKind kind, std::span<std::byte> block) {
        forget_output(kind, block.data());
        return visit_block(kind, block, to_offsets);
    });
    return image;
}

bool relocate_pch_blocks(std::span<std::byte> image)
{
    ToPointers to_pointers(image);
    auto relocate = [&](SaveBlobKind kind, std::span<std::byte> block) {
        return visit_block(kind, block, to_pointers);
    };
    return for_each_block(image, relocate) && to_pointers.in_bounds;
}

std::optional<platform::Bytes> capture_roots()
{
    RootWriter writer;
    visit_all_roots(writer);
    return writer.is_complete ? std::optional(std::move(writer.bytes.data())) : std::nullopt;
}

void restore_roots(platform::ByteSpan roots, std::span<std::byte> image)
{
    RootReader reader(roots, image);
    visit_all_roots(reader);
}

} // namespace qz
