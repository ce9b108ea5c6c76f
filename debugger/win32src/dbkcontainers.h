// The kernel's small containers.
//
// A list is a ring of ListLink: the list itself is one pointer to its last link, whose next is the first, so that
// appending and reaching the first link both take one step; an empty list is a null pointer. VecBase is a vector of
// elements kept in the order of their 32-bit keys, in one block that doubles when full or in a chain of blocks that
// each double the one before, so that a large vector never moves what it holds. StringPool hands out copies of texts
// from 1024-byte blocks that are freed together with the pool.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace qz::dbk {

struct ListLink {
    virtual ~ListLink() = default;
    ListLink* next = nullptr;
};

// The operations on a list pointer; none of them allocates.
class ListBase {
public:
    ListBase() = default;
    ListBase(const ListBase&) = delete;
    ListBase& operator=(const ListBase&) = delete;
    ~ListBase() { removeAndDeleteAll(); }

    bool empty() const { return last_ == nullptr; }
    ListLink* first() const { return last_ ? last_->next : nullptr; }
    ListLink* last() const { return last_; }
    // The link after `link`, or null after the last one.
    ListLink* after(const ListLink* link) const { return link == last_ ? nullptr : link->next; }
    // The new link becomes the last.
    void append(ListLink* link);
    // Unlinks `link` without deleting it; false when the list does not hold it.
    bool remove(ListLink* link);
    void removeAndDeleteAll();
    size_t count() const;

private:
    ListLink* last_ = nullptr;
};

template <typename T>
struct ListItem final : ListLink {
    explicit ListItem(T item) : value(std::move(item)) {}
    T value;
};

// A list that owns items of one type.
template <typename T>
class List {
public:
    ListItem<T>* append(T value)
    {
        auto* item = new ListItem<T>(std::move(value));
        base_.append(item);
        return item;
    }
    ListItem<T>* first() const { return static_cast<ListItem<T>*>(base_.first()); }
    ListItem<T>* after(const ListItem<T>* item) const { return static_cast<ListItem<T>*>(base_.after(item)); }
    // Deletes the item; false when the list does not hold it.
    bool remove(ListItem<T>* item)
    {
        if (!base_.remove(item))
            return false;
        delete item;
        return true;
    }
    void clear() { base_.removeAndDeleteAll(); }
    bool empty() const { return base_.empty(); }
    size_t count() const { return base_.count(); }

    template <typename F>
    void forEach(F&& visit) const
    {
        for (ListItem<T>* item = first(); item; item = after(item))
            visit(item->value);
    }

private:
    ListBase base_;
};

// An element of a VecBase: what it is sorted and found by.
struct VecElem {
    virtual ~VecElem() = default;
    virtual uint32_t key() const = 0;
};

class VecBase {
public:
    struct Shape {
        uint16_t initialCapacity = 8;
        bool singleBlock = true;
        bool keyed = true;         // kept in key order and found by binary search; else in insertion order
        bool ownsElements = false; // removing an element deletes it
    };

    explicit VecBase(Shape shape);
    VecBase(const VecBase&) = delete;
    VecBase& operator=(const VecBase&) = delete;
    ~VecBase() { removeAll(); }

    // An element whose key equals others' goes after them.
    void insert(VecElem* element);
    VecElem* find(uint32_t key) const;
    // Takes the first element of that key out (deleting it when the vector owns its elements); false when none.
    bool remove(uint32_t key);
    size_t count() const { return count_; }
    VecElem* at(size_t position) const;
    void removeAll();
    size_t blockCount() const { return blocks_.size(); }

private:
    struct Block {
        std::unique_ptr<VecElem*[]> elements;
        uint32_t count = 0;
        uint32_t capacity = 0;
    };
    struct Place {
        size_t block;
        uint32_t index;
    };
    // The place after every element whose key is not above `key`.
    Place upperPlace(uint32_t key) const;
    void insertAt(Place place, VecElem* element);
    Block newBlock(uint32_t capacity) const;

    Shape shape_;
    std::vector<Block> blocks_;
    size_t count_ = 0;
};

class StringPool {
public:
    static constexpr uint32_t blockSize = 1024;

    StringPool() = default;
    StringPool(const StringPool&) = delete;
    StringPool& operator=(const StringPool&) = delete;

    // `size` bytes that live as long as the pool. A piece larger than a block gets a block of its own size.
    char* alloc(size_t size);
    // A pooled, terminated copy; the empty text is the pool's own empty string and takes no block.
    const char* copy(std::string_view text);
    // Points `text` at a pooled copy of what it points at.
    void replaceByCopy(const char*& text) { text = copy(text ? std::string_view(text) : std::string_view()); }
    const char* emptyString() const { return empty_; }
    size_t blockCount() const { return blocks_.size(); }

private:
    struct Block {
        std::unique_ptr<char[]> bytes;
        size_t used = 0;
        size_t size = 0;
    };
    std::vector<Block> blocks_;
    size_t current_ = 0; // the block that small pieces come from
    char empty_[1] = {};
};

} // namespace qz::dbk
