// Makes guest stores as cheap as guest loads, where the Unicorn release needs that help (see fast_stores.cpp).
#pragma once

namespace qz::win32 {

class AddressSpace;

// Lives while the calling host thread runs guest code in the given memory.
class FastStores {
public:
    explicit FastStores(AddressSpace& memory);
    ~FastStores();
    FastStores(const FastStores&) = delete;
    FastStores& operator=(const FastStores&) = delete;
};

} // namespace qz::win32
