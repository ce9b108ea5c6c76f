#include "compiler/core/pch/image.h"

#include "compiler/core/base/header_roots.h"
#include "compiler/core/base/state.h"
#include "compiler/decl/symbols/symbol.h"
#include "platform/debug_format.h"
#include "platform/pages.h"

#include <algorithm>
#include <bit>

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

using Word = uint64_t;
using WordMask = uint64_t;
constexpr size_t run_length = 64;
constexpr size_t run_size = run_length * sizeof(Word);

template <class Handle>
void for_each_bit(WordMask mask, Handle handle)
{
    for (; mask != 0; mask &= mask - 1)
        handle(std::countr_zero(mask));
}

template <class T>
T take(const uint8_t*& place)
{
    return platform::load<T>(std::exchange(place, place + sizeof(T)));
}

// Turns the pointers in a copy of the region into offsets, and notes which words they are.
class ToOffsets final : public PointerVisitor {
public:
    explicit ToOffsets(std::span<Word> words) : pointer_masks(words.size() / run_length), words_(words) {}

    std::vector<WordMask> pointer_masks;

private:
    void visit(void* pointer) override
    {
        size_t index = (address_of(pointer) - address_of(words_.data())) / sizeof(Word);
        platform::store(pointer, offset_in_region(platform::load<uintptr_t>(pointer)));
        pointer_masks[index / run_length] |= WordMask{1} << index % run_length;
    }

    std::span<Word> words_;
};

void visit_block(SaveBlobKind kind, std::span<std::byte> block, PointerVisitor& visit)
{
    if (auto visit_pointers = save_blob_type(kind).visit_pointers)
        visit_pointers(block.data(), visit);
    else if (kind == SaveBlobKind::pointer_array)
        for (void*& pointer : std::span(reinterpret_cast<void**>(block.data()), block.size() / sizeof(void*)))
            visit(pointer);
}

void pack_run(platform::ByteWriter& packed, const std::byte* run, WordMask pointers)
{
    auto word = [run](size_t index) { return platform::load<Word>(run + index * sizeof(Word)); };
    WordMask present = 0;
    for (size_t index = 0; index < run_length; ++index)
        present |= WordMask{word(index) != 0} << index;
    packed.u64(present & pointers);
    packed.u64(present & ~pointers);
    for_each_bit(present & pointers, [&](int index) { packed.u32(static_cast<uint32_t>(word(index))); });
    for_each_bit(present & ~pointers, [&](int index) { packed.u64(word(index)); });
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
    std::span<std::byte> region = save_image();
    size_t run_count = region.size() / run_size + 1;
    std::vector<Word> words(run_count * run_length);
    std::span<std::byte> copy = std::as_writable_bytes(std::span(words));
    std::copy(region.begin(), region.end(), copy.begin());

    ToOffsets to_offsets(words);
    for (size_t next = 0; next < region.size();) {
        auto header = platform::load<SaveBlobHeader>(&copy[next]);
        std::span<std::byte> block = copy.subspan(next + sizeof header, header.size);
        forget_output(header.kind, block.data());
        visit_block(header.kind, block, to_offsets);
        next += sizeof header + header.size;
    }

    platform::ByteWriter packed;
    packed.u32(static_cast<uint32_t>(copy.size()));
    for (size_t run = 0; run < run_count; ++run)
        pack_run(packed, &copy[run * run_size], to_offsets.pointer_masks[run]);
    return std::move(packed.data());
}

platform::ByteSpan ImageUnpacker::relocate_pch_blocks(platform::ByteSpan packed)
{
    platform::ByteReader reader(packed);
    if (size_ == 0) {
        size_ = std::min<size_t>(reader.u32(), room_.size());
        platform::populate_pages(room_.data(), size_);
    }
    for (; filled_ + run_size <= size_; filled_ += run_size) {
        size_t start = reader.position();
        WordMask pointers = reader.u64(), others = reader.u64();
        size_t length = std::popcount(pointers) * sizeof(uint32_t) + std::popcount(others) * sizeof(Word);
        const uint8_t* value = reader.bytes(length).data();
        if (!reader.ok())
            return packed.subspan(start);

        std::byte* run = &room_[filled_];
        uintptr_t base = address_of(room_.data());
        uint32_t highest = highest_offset_;
        for_each_bit(pointers, [&](int index) {
            auto offset = take<uint32_t>(value);
            highest = std::max(highest, offset);
            platform::store(run + index * sizeof(Word), base + offset);
        });
        for_each_bit(others, [&](int index) { platform::store(run + index * sizeof(Word), take<Word>(value)); });
        highest_offset_ = highest;
    }
    return {};
}

std::optional<std::span<std::byte>> ImageUnpacker::image() const
{
    if (size_ == 0 || filled_ != size_ || highest_offset_ > size_)
        return std::nullopt;
    return room_.first(size_);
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
