// The address range behind the SAVE region.
//
// A loaded precompiled header can be kept for the next compile. Its pages are then write-protected; the first write to
// each makes a copy of it, and the copies are put back when the unit ends. A compile thus pays only for what it
// changes.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace qz {

class SaveSpace {
public:
    static constexpr size_t capacity = 128 << 20;

    SaveSpace();
    SaveSpace(const SaveSpace&) = delete;
    SaveSpace& operator=(const SaveSpace&) = delete;
    ~SaveSpace();

    std::byte* base() const { return base_; }

    // Keeps the first `size` bytes as they are now.
    void protect_image(size_t size);

    // For the fault handler: false when the address is not in a protected page.
    bool unprotect_page(const void* address);

    // Undoes every change to the kept image, and clears what lies behind it.
    void restore_protected_pages();

private:
    std::byte* base_;
    size_t protected_size_ = 0;
    std::byte* shadow_ = nullptr; // a page of it holds the first content of the image's page at the same offset
    std::vector<bool> is_copied_;
};

// The region continues in `space`, behind the image that fills its first `size` bytes. What was allocated before stays
// readable until the unit ends.
void adopt_save_image(std::shared_ptr<SaveSpace> space, size_t size);

} // namespace qz
