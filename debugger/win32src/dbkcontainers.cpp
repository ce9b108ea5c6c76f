// The kernel's lists, sorted block vectors and string pool.
#include "debugger/win32src/dbkcontainers.h"

#include <algorithm>
#include <cstring>

namespace qz::dbk {

// ---- lists

void ListBase::append(ListLink* link)
{
    if (!last_) {
        link->next = link;
    } else {
        link->next = last_->next;
        last_->next = link;
    }
    last_ = link;
}

bool ListBase::remove(ListLink* link)
{
    if (!last_ || !link)
        return false;
    ListLink* previous = last_;
    do {
        if (previous->next == link) {
            if (link == previous) {
                last_ = nullptr; // the only link
            } else {
                previous->next = link->next;
                if (link == last_)
                    last_ = previous;
            }
            link->next = nullptr;
            return true;
        }
        previous = previous->next;
    } while (previous != last_);
    return false;
}

void ListBase::removeAndDeleteAll()
{
    while (ListLink* link = first()) {
        remove(link);
        delete link;
    }
}

size_t ListBase::count() const
{
    size_t n = 0;
    for (const ListLink* link = first(); link; link = after(link))
        ++n;
    return n;
}

// ---- VecBase

VecBase::VecBase(Shape shape) : shape_(shape)
{
    if (shape_.initialCapacity == 0)
        shape_.initialCapacity = 1;
}

VecBase::Block VecBase::newBlock(uint32_t capacity) const
{
    Block block;
    block.elements = std::make_unique<VecElem*[]>(capacity);
    block.capacity = capacity;
    return block;
}

VecBase::Place VecBase::upperPlace(uint32_t key) const
{
    if (blocks_.empty())
        return {0, 0};
    if (!shape_.keyed)
        return {blocks_.size() - 1, blocks_.back().count};
    for (size_t b = 0; b < blocks_.size(); ++b) {
        const Block& block = blocks_[b];
        VecElem* const* begin = block.elements.get();
        VecElem* const* end = begin + block.count;
        VecElem* const* found =
            std::upper_bound(begin, end, key, [](uint32_t k, const VecElem* element) { return k < element->key(); });
        if (found != end || b + 1 == blocks_.size())
            return {b, static_cast<uint32_t>(found - begin)};
    }
    return {blocks_.size() - 1, blocks_.back().count};
}

// A full block passes its last element on to the next one, so that the order holds across blocks.
void VecBase::insertAt(Place place, VecElem* element)
{
    for (;;) {
        if (place.block == blocks_.size()) {
            const uint32_t capacity = blocks_.empty() ? shape_.initialCapacity : blocks_.back().capacity * 2;
            blocks_.push_back(newBlock(capacity));
        }
        Block& block = blocks_[place.block];
        if (block.count == block.capacity && shape_.singleBlock) {
            Block bigger = newBlock(block.capacity * 2);
            std::copy_n(block.elements.get(), block.count, bigger.elements.get());
            bigger.count = block.count;
            block = std::move(bigger);
        }
        if (block.count == block.capacity && place.index == block.count) {
            place = {place.block + 1, 0}; // after a full block: the front of the next
            continue;
        }
        VecElem* carried = nullptr;
        if (block.count == block.capacity)
            carried = block.elements[--block.count];
        VecElem** at = block.elements.get() + place.index;
        std::memmove(at + 1, at, (block.count - place.index) * sizeof(VecElem*));
        *at = element;
        ++block.count;
        if (!carried)
            return;
        element = carried;
        place = {place.block + 1, 0};
    }
}

void VecBase::insert(VecElem* element)
{
    insertAt(upperPlace(element->key()), element);
    ++count_;
}

VecElem* VecBase::find(uint32_t key) const
{
    for (const Block& block : blocks_) {
        VecElem* const* begin = block.elements.get();
        VecElem* const* end = begin + block.count;
        if (!shape_.keyed) {
            VecElem* const* found =
                std::find_if(begin, end, [&](const VecElem* element) { return element->key() == key; });
            if (found != end)
                return *found;
            continue;
        }
        VecElem* const* found =
            std::lower_bound(begin, end, key, [](const VecElem* element, uint32_t k) { return element->key() < k; });
        if (found != end && (*found)->key() == key)
            return *found;
    }
    return nullptr;
}

bool VecBase::remove(uint32_t key)
{
    for (size_t b = 0; b < blocks_.size(); ++b) {
        Block& block = blocks_[b];
        VecElem** begin = block.elements.get();
        VecElem** end = begin + block.count;
        VecElem** found = std::find_if(begin, end, [&](const VecElem* element) { return element->key() == key; });
        if (found == end)
            continue;
        VecElem* element = *found;
        std::memmove(found, found + 1, (end - found - 1) * sizeof(VecElem*));
        --block.count;
        --count_;
        if (block.count == 0)
            blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
        if (shape_.ownsElements)
            delete element;
        return true;
    }
    return false;
}

VecElem* VecBase::at(size_t position) const
{
    for (const Block& block : blocks_) {
        if (position < block.count)
            return block.elements[position];
        position -= block.count;
    }
    return nullptr;
}

void VecBase::removeAll()
{
    if (shape_.ownsElements)
        for (const Block& block : blocks_)
            for (uint32_t i = 0; i < block.count; ++i)
                delete block.elements[i];
    blocks_.clear();
    count_ = 0;
}

// ---- StringPool

char* StringPool::alloc(size_t size)
{
    if (size > blockSize) {
        Block own{std::make_unique<char[]>(size), size, size};
        char* bytes = own.bytes.get();
        blocks_.push_back(std::move(own));
        return bytes;
    }
    if (blocks_.empty() || blocks_[current_].size - blocks_[current_].used < size) {
        blocks_.push_back({std::make_unique<char[]>(blockSize), 0, blockSize});
        current_ = blocks_.size() - 1;
    }
    Block& block = blocks_[current_];
    char* bytes = block.bytes.get() + block.used;
    block.used += size;
    return bytes;
}

const char* StringPool::copy(std::string_view text)
{
    if (text.empty())
        return empty_;
    char* bytes = alloc(text.size() + 1);
    std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = '\0';
    return bytes;
}

} // namespace qz::dbk
