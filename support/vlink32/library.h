// Libraries, in a format of our own. A library holds object modules and the names that DLLs export; its directory says
// for each symbol where to get it, so a link parses only the modules that it takes.
//
//   "QZLIB1\r\n"
//   u32 member count; for each: kind byte, counted name, u32 size, the object module (nothing for a DLL)
//   u32 symbol count; for each, sorted: counted name, u32 member number
#pragma once

#include "platform/bytes.h"

#include <string>
#include <vector>

namespace qz::vlink32 {

class Library {
public:
    enum class MemberKind : uint8_t { object, dll };

    struct Member {
        MemberKind kind;
        std::string_view name;
        platform::ByteSpan contents;
        bool is_taken = false;
    };

    // Throws LinkError.
    Library(std::string path, platform::Bytes bytes);

    const std::string& path() const { return path_; }
    Member* find(std::string_view symbol);

private:
    friend class LibraryBuilder;

    struct Entry {
        std::string_view symbol;
        uint32_t member;
    };

    std::string path_;
    platform::Bytes bytes_;
    std::vector<Member> members_;
    std::vector<Entry> directory_;
};

// Where two members offer a symbol, the earlier one is found.
class LibraryBuilder {
public:
    void add_object(const std::string& path, platform::Bytes contents);
    void add_dll(std::string_view name, const std::vector<std::string>& exports);
    void add_library(const std::string& path, platform::Bytes contents);
    platform::Bytes finish();

private:
    void add_member(Library::MemberKind kind, std::string_view name, platform::ByteSpan contents);

    platform::ByteWriter members_;
    uint32_t member_count_ = 0;
    std::vector<std::pair<std::string, uint32_t>> directory_;
};

} // namespace qz::vlink32
