// Makes guest stores as cheap as guest loads, where the Unicorn release needs that help, and lets the processor watch
// single bytes where the release allows it (see fast_stores.cpp).
#pragma once

namespace qz::win32 {

class AddressSpace;
struct WatchedBytes;

// Lives while the calling host thread runs guest code in the given memory. With watched bytes, every access to their
// pages is checked, and a page entry cleared to stop the run is put back when this ends.
class FastStores {
public:
    explicit FastStores(AddressSpace& memory, WatchedBytes* watched = nullptr);
    ~FastStores();
    FastStores(const FastStores&) = delete;
    FastStores& operator=(const FastStores&) = delete;

    // Whether this build can check the accesses to single pages; without it, watches are page protections.
    static bool checks_pages();
    // To be called when page entries may have changed during a run: the checks of the next accesses to watched pages
    // read them again.
    static void forget_direct_pages();

private:
    AddressSpace& memory_;
    WatchedBytes* watched_;
};

} // namespace qz::win32
