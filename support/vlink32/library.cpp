// Reading and writing the format that library.h describes.
#include "support/vlink32/library.h"

#include "platform/paths.h"
#include "support/vlink32/link_error.h"
#include "support/vlink32/object_module.h"

#include <algorithm>

namespace qz::vlink32 {
namespace {

constexpr std::string_view signature = "QZLIB1\r\n";

} // namespace

Library::Library(std::string path, platform::Bytes bytes) : path_(std::move(path)), bytes_(std::move(bytes))
{
    platform::ByteReader in(bytes_);
    if (in.text(signature.size()) != signature)
        throw LinkError(path_ + ": not a library");
    for (uint32_t count = in.u32(); count != 0 && in.ok(); --count) {
        members_.push_back({static_cast<MemberKind>(in.u8()), in.counted(), in.bytes(in.u32())});
        if (members_.back().kind > MemberKind::dll)
            in.fail();
    }
    for (uint32_t count = in.u32(); count != 0 && in.ok(); --count) {
        directory_.push_back({in.counted(), in.u32()});
        if (directory_.back().member >= members_.size())
            in.fail();
    }
    if (!in.ok() || !in.at_end() || !std::ranges::is_sorted(directory_, {}, &Entry::symbol))
        throw LinkError(path_ + ": the library is damaged");
}

Library::Member* Library::find(std::string_view symbol)
{
    const auto entry = std::ranges::lower_bound(directory_, symbol, {}, &Entry::symbol);
    return entry != directory_.end() && entry->symbol == symbol ? &members_[entry->member] : nullptr;
}

void LibraryBuilder::add_member(Library::MemberKind kind, std::string_view name, platform::ByteSpan contents)
{
    members_.u8(static_cast<uint8_t>(kind));
    members_.counted(name);
    members_.u32(contents.size());
    members_.bytes(contents);
    ++member_count_;
}

void LibraryBuilder::add_object(const std::string& path, platform::Bytes contents)
{
    const ObjectModule module = read_object_module(path, contents);
    for (const Public& symbol : module.publics)
        directory_.emplace_back(symbol.name, member_count_);
    for (const Segment& segment : module.segments)
        if (segment.external)
            directory_.emplace_back(module.externals[*segment.external].name, member_count_);
    add_member(Library::MemberKind::object, platform::file_name_of(path), contents);
}

void LibraryBuilder::add_dll(std::string_view name, const std::vector<std::string>& exports)
{
    for (const std::string& symbol : exports)
        directory_.emplace_back(symbol, member_count_);
    add_member(Library::MemberKind::dll, name, {});
}

void LibraryBuilder::add_library(const std::string& path, platform::Bytes contents)
{
    const Library library(path, std::move(contents));
    for (const Library::Entry& entry : library.directory_)
        directory_.emplace_back(entry.symbol, member_count_ + entry.member);
    for (const Library::Member& member : library.members_)
        add_member(member.kind, member.name, member.contents);
}

platform::Bytes LibraryBuilder::finish()
{
    std::ranges::sort(directory_);
    platform::ByteWriter out;
    out.text(signature);
    out.u32(member_count_);
    out.bytes(members_.data());
    out.u32(directory_.size());
    for (const auto& [symbol, member] : directory_) {
        out.counted(symbol);
        out.u32(member);
    }
    return std::move(out.data());
}

} // namespace qz::vlink32
