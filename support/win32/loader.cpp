// An image is copied into writable pages and mended there; its protections are applied last. Its tables are read
// through the checked guest memory, so a damaged one ends in an AccessFault, which becomes a LoadError.
#include "support/win32/loader.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "support/pe_format.h"
#include "support/win32/thread.h"

#include <algorithm>
#include <cerrno>
#include <optional>

namespace qz::win32 {
namespace {

// Of the file, only the headers and the contents of the sections, as the headers declare them.
struct ImageFile {
    platform::Bytes headers_bytes;
    pe::Headers headers;
    std::vector<pe::SectionHeader> sections;
    std::vector<platform::Bytes> contents; // of each section
};

LoadError damaged(const std::string& path)
{
    return LoadError(path + ": the image is damaged");
}

class OpenImage {
public:
    explicit OpenImage(const std::string& path) : path_(path), file_(platform::open_regular_file(path))
    {
        if (file_ == platform::no_file)
            throw LoadError(path + (errno == ENXIO    ? ": not a regular file"
                                    : errno == ENOENT ? ": no such file"
                                                      : ": cannot be read"));
        size_ = static_cast<uint64_t>(std::max<int64_t>(platform::file_size(file_), 0));
    }
    ~OpenImage() { platform::close_file(file_); }
    OpenImage(const OpenImage&) = delete;
    OpenImage& operator=(const OpenImage&) = delete;

    uint64_t size() const { return size_; }

    // The bytes at a place that the headers name; what lies outside the file makes the image damaged.
    platform::Bytes read(uint64_t position, uint64_t count) const
    {
        platform::Bytes bytes;
        if (position > size_ || count > size_ - position)
            throw damaged(path_);
        bytes.resize(count);
        if (!platform::read_at(file_, position, bytes.data(), bytes.size()))
            throw damaged(path_);
        return bytes;
    }

    template <typename Record>
    std::optional<Record> record_at(uint64_t position) const
    {
        Record record;
        if (position > size_ || sizeof record > size_ - position ||
            !platform::read_at(file_, position, &record, sizeof record))
            return std::nullopt;
        return record;
    }

private:
    const std::string& path_;
    platform::FileHandle file_;
    uint64_t size_ = 0;
};

// The headers are checked before anything else is read, so that a file that is no image costs nothing to refuse.
ImageFile read_image(const std::string& path)
{
    const OpenImage file(path);
    const auto dos = file.record_at<pe::DosHeader>(0);
    const auto headers = dos ? file.record_at<pe::Headers>(dos->headers_offset) : std::nullopt;
    if (!headers || dos->signature != pe::dos_signature || headers->signature != pe::pe_signature ||
        headers->machine != pe::machine_i386 || headers->optional.magic != pe::magic_pe32)
        throw LoadError(path + ": not a 32-bit Windows image");

    ImageFile image{{}, *headers, {}, {}};
    const uint64_t table =
        uint64_t{dos->headers_offset} + offsetof(pe::Headers, optional) + headers->optional_header_size;
    const uint32_t image_size = headers->optional.image_size;
    for (unsigned i = 0; i < headers->section_count; ++i) {
        const auto section = file.record_at<pe::SectionHeader>(table + i * uint64_t{sizeof(pe::SectionHeader)});
        if (!section || uint64_t{section->file_offset} + section->file_size > file.size() ||
            uint64_t{section->rva} + std::max(section->size, section->file_size) > image_size)
            throw damaged(path);
        image.sections.push_back(*section);
    }
    if (headers->optional.headers_size > std::min<uint64_t>(image_size, file.size()) ||
        headers->optional.entry_point >= image_size)
        throw damaged(path);
    image.headers_bytes = file.read(0, headers->optional.headers_size);
    for (const pe::SectionHeader& section : image.sections)
        image.contents.push_back(file.read(section.file_offset, section.file_size));
    return image;
}

void copy_contents(AddressSpace& memory, const Module& module, const ImageFile& image)
{
    memory.protect({module.base, module.size}, Protection::read_write);
    memory.store_bytes(module.base, platform::as_text(image.headers_bytes));
    for (size_t i = 0; i < image.sections.size(); ++i)
        memory.store_bytes(module.base + image.sections[i].rva, platform::as_text(image.contents[i]));
}

void protect_sections(AddressSpace& memory, const Module& module, const ImageFile& image)
{
    memory.protect({module.base, page_size}, Protection::read_only);
    for (const pe::SectionHeader& section : image.sections) {
        const bool writable = section.flags & pe::section_writable;
        if (section.flags & pe::section_executable)
            memory.protect({module.base + section.rva, section.size},
                           writable ? Protection::execute_read_write : Protection::execute_read);
        else if (!writable)
            memory.protect({module.base + section.rva, section.size}, Protection::read_only);
    }
}

Address address_in(const Module& module, pe::Rva rva)
{
    if (rva >= module.size)
        throw AccessFault{module.base + rva, Access::read};
    return module.base + rva;
}

void relocate(AddressSpace& memory, const Module& module, pe::Directory directory, uint32_t distance)
{
    platform::ByteReader in(memory.readable(address_in(module, directory.rva), directory.size));
    while (!in.at_end()) {
        const auto block = pe::read_record<pe::RelocationBlock>(in);
        platform::ByteReader entries(in.bytes(size_t{block.size} - sizeof block));
        while (!entries.at_end()) {
            const uint16_t entry = entries.u16();
            if ((entry & ~pe::relocation_offset_mask) != pe::relocation_32_bit)
                continue;
            const Address place = address_in(module, block.page + (entry & pe::relocation_offset_mask));
            memory.store(place, memory.load<uint32_t>(place) + distance);
        }
    }
    if (!in.ok())
        throw damaged(module.path);
}

Address storage_slot(const Module& module, Address thread_block)
{
    return thread_block + thread_block::module_storage + 4 * module.storage_index;
}

} // namespace

Loader::Loader(AddressSpace& memory, std::string system_directory)
    : memory_(memory), directories_{platform::make_dir_prefix(system_directory), ""},
      system_directory_(directories_.front())
{
}

const Module& Loader::load_program(const std::string& path)
{
    directories_.emplace(directories_.begin(), platform::directory_of(path));
    program_ = &load(path);
    if (program_->is_dll || !program_->entry_point)
        throw LoadError(path + ": not a program");
    return *program_;
}

Module& Loader::load_library(std::string name)
{
    name = platform::add_default_extension(name, ".DLL");
    if (Module* loaded = find(name)) {
        ++loaded->references;
        return *loaded;
    }
    if (!platform::directory_of(name).empty())
        return load(name);
    for (const std::string& directory : directories_)
        if (const auto path = platform::resolve_path(directory + name))
            return load(*path, directory == system_directory_);
    throw LoadError(name + ": the DLL was not found");
}

Module& Loader::load(const std::string& path, bool is_system_dll)
{
    const ImageFile image = read_image(path);
    const pe::OptionalHeader& header = image.headers.optional;
    // A system DLL keeps its place within the arena's 16 megabytes, as the model's own are linked to lie apart.
    Address base = 0;
    if (is_system_dll && memory_.has_upper_arena())
        base = memory_.reserve_in_upper_arena(
            upper_arena_start + header.image_base % (upper_arena_end - upper_arena_start), header.image_size);
    if (!base)
        base = memory_.reserve_at(header.image_base, header.image_size);
    if (!base)
        base = memory_.reserve(header.image_size);
    if (!base)
        throw LoadError(path + ": no room for the image");

    // It is listed before its imports are bound, since they may import from it in turn.
    Module& module = *modules_.emplace_back(std::make_unique<Module>());
    module.path = path;
    module.base = base;
    module.size = header.image_size;
    module.entry_point = header.entry_point ? base + header.entry_point : 0;
    module.stack_size = header.stack_reserve;
    module.is_dll = image.headers.flags & pe::file_is_dll;
    module.export_directory = header.directories[pe::export_directory].rva;
    module.export_size = header.directories[pe::export_directory].size;
    try {
        copy_contents(memory_, module, image);
        if (base != header.image_base)
            relocate(memory_, module, header.directories[pe::relocation_directory], base - header.image_base);
        bind_imports(module, header.directories[pe::import_directory].rva);
        load_forwarded_dlls(module);
        set_up_storage(module, header.directories[pe::tls_directory].rva);
    } catch (const AccessFault&) {
        abandon(module);
        throw damaged(path);
    } catch (const LoadError&) {
        abandon(module);
        throw;
    }
    protect_sections(memory_, module, image);

    const auto place = std::ranges::find(modules_, &module, &std::unique_ptr<Module>::get);
    std::rotate(place, place + 1, modules_.end());
    return module;
}

void Loader::bind_imports(Module& module, uint32_t directory)
{
    for (pe::Rva next = directory; next; next += sizeof(pe::ImportDescriptor)) {
        const auto imports = memory_.load<pe::ImportDescriptor>(address_in(module, next));
        if (!imports.dll_name)
            return;
        const Module& dll = load_library(std::string(memory_.string(address_in(module, imports.dll_name))));
        module.imported.push_back(dll.base);

        const pe::Rva lookup_table = imports.lookup_table ? imports.lookup_table : imports.address_table;
        for (uint32_t offset = 0; auto entry = memory_.load<uint32_t>(address_in(module, lookup_table + offset));
             offset += 4) {
            constexpr uint32_t hint_size = 2;
            const Address target = entry & pe::import_by_ordinal
                                       ? find_export(dll, entry & ~pe::import_by_ordinal)
                                       : require_export(dll, memory_.string(address_in(module, entry + hint_size)));
            if (!target)
                throw LoadError(dll.path + ": lacks an ordinal that " + module.path + " imports");
            memory_.store(address_in(module, imports.address_table + offset), target);
        }
    }
}

namespace {

bool is_forwarder(const Module& module, pe::Rva rva)
{
    return rva >= module.export_directory && rva - module.export_directory < module.export_size;
}

// "DLL.name" or "DLL.#ordinal"; the DLL part may itself hold dots.
struct ForwarderText {
    std::string dll, symbol;
};

std::optional<ForwarderText> split_forwarder(std::string_view text)
{
    const size_t dot = text.rfind('.');
    if (dot == text.npos || dot == 0 || dot + 1 == text.size())
        return std::nullopt;
    return ForwarderText{std::string(text.substr(0, dot)), std::string(text.substr(dot + 1))};
}

std::optional<uint32_t> forwarded_ordinal(std::string_view symbol)
{
    if (symbol.size() < 2 || symbol[0] != '#' || symbol.size() > 6)
        return std::nullopt;
    uint32_t ordinal = 0;
    for (char c : symbol.substr(1)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        ordinal = 10 * ordinal + (c - '0');
    }
    return ordinal;
}

// A chain of forwarders longer than this is taken to be a loop.
constexpr int forwarder_depth_limit = 16;

} // namespace

// The DLLs that the forwarders name are held by the module, as its imports are, and go with it.
void Loader::load_forwarded_dlls(Module& module)
{
    if (!module.export_directory || !module.export_size)
        return;
    const auto exports = memory_.load<pe::ExportDirectory>(address_in(module, module.export_directory));
    for (uint32_t index = 0; index < exports.address_count; ++index) {
        const auto rva = memory_.load<pe::Rva>(address_in(module, exports.addresses + 4 * index));
        if (!is_forwarder(module, rva))
            continue;
        const auto text = split_forwarder(memory_.string(address_in(module, rva)));
        if (!text)
            throw LoadError(module.path + ": an export forwards to no DLL");
        const std::string dll_name = platform::add_default_extension(text->dll, ".DLL");
        if (platform::equal_ignoring_case(platform::file_name_of(dll_name), platform::file_name_of(module.path)))
            continue;
        if (const Module* held = find(dll_name);
            held && std::ranges::find(module.imported, held->base) != module.imported.end())
            continue;
        module.imported.push_back(load_library(dll_name).base);
    }
}

Address Loader::follow_forwarder(Address text, int depth) const
{
    const auto forwarder = split_forwarder(memory_.string(text));
    if (!forwarder || depth >= forwarder_depth_limit)
        return 0;
    const Module* dll = find(forwarder->dll);
    if (!dll)
        return 0;
    if (const auto ordinal = forwarded_ordinal(forwarder->symbol))
        return find_export(*dll, *ordinal, depth + 1);
    return find_export(*dll, forwarder->symbol, depth + 1);
}

Address Loader::find_export(const Module& module, uint32_t ordinal) const
{
    return find_export(module, ordinal, 0);
}

Address Loader::find_export(const Module& module, uint32_t ordinal, int depth) const
{
    if (!module.export_directory)
        return 0;
    const auto exports = memory_.load<pe::ExportDirectory>(address_in(module, module.export_directory));
    const uint32_t index = ordinal - exports.first_ordinal;
    if (index >= exports.address_count)
        return 0;
    const auto rva = memory_.load<pe::Rva>(address_in(module, exports.addresses + 4 * index));
    if (rva && is_forwarder(module, rva))
        return follow_forwarder(address_in(module, rva), depth);
    return rva ? module.base + rva : 0;
}

Address Loader::find_export(const Module& module, std::string_view name) const
{
    return find_export(module, name, 0);
}

Address Loader::find_export(const Module& module, std::string_view name, int depth) const
{
    if (!module.export_directory)
        return 0;
    const auto exports = memory_.load<pe::ExportDirectory>(address_in(module, module.export_directory));
    for (uint32_t low = 0, high = exports.name_count; low < high;) {
        const uint32_t middle = low + (high - low) / 2;
        const auto name_rva = memory_.load<pe::Rva>(address_in(module, exports.names + 4 * middle));
        const auto order = name <=> memory_.string(address_in(module, name_rva));
        if (order == 0)
            return find_export(module,
                               exports.first_ordinal +
                                   memory_.load<uint16_t>(address_in(module, exports.name_indices + 2 * middle)),
                               depth);
        if (order < 0)
            high = middle;
        else
            low = middle + 1;
    }
    return 0;
}

Address Loader::require_export(const Module& module, std::string_view name) const
{
    if (const Address address = find_export(module, name))
        return address;
    throw LoadError(module.path + ": does not export '" + std::string(name) + "'");
}

Module* Loader::find(std::string_view name) const
{
    const std::string wanted = platform::add_default_extension(platform::file_name_of(name), ".DLL");
    for (const auto& module : modules_)
        if (module->references != 0 && platform::equal_ignoring_case(platform::file_name_of(module->path), wanted))
            return module.get();
    return nullptr;
}

Module* Loader::find(Address base) const
{
    const auto found = std::ranges::find(modules_, base, [](const auto& module) { return module->base; });
    return found == modules_.end() ? nullptr : found->get();
}

void Loader::set_up_storage(Module& module, uint32_t directory)
{
    if (!directory)
        return;
    const auto tls = memory_.load<pe::TlsDirectory>(address_in(module, directory));
    const uint32_t template_size = tls.template_end - tls.template_start;
    const auto is_taken = [&](const auto& other) {
        return other->storage_size != 0 && other->storage_index == module.storage_index;
    };
    while (std::ranges::any_of(modules_, is_taken))
        ++module.storage_index;
    if (module.storage_index >= thread_block::module_storage_count)
        throw LoadError(module.path + ": too many modules have thread-local variables");

    memory_.store(tls.index_address, module.storage_index);
    module.storage_template = platform::as_text(memory_.readable(tls.template_start, template_size));
    module.storage_size = std::max(template_size, template_size + tls.zero_fill);
    for (Address block : thread_blocks_)
        copy_storage(module, block);
}

// Without room the slot stays null, and the thread faults when it uses a variable.
void Loader::copy_storage(const Module& module, Address thread_block)
{
    const Address copy = module.storage_size ? memory_.allocate(module.storage_size) : 0;
    if (!copy)
        return;
    memory_.store_bytes(copy, module.storage_template);
    memory_.store(storage_slot(module, thread_block), copy);
}

void Loader::free_storage(const Module& module, Address thread_block)
{
    if (module.storage_size)
        memory_.release(memory_.load<Address>(storage_slot(module, thread_block)));
}

void Loader::add_thread(Address thread_block)
{
    thread_blocks_.push_back(thread_block);
    for (const auto& module : modules_)
        copy_storage(*module, thread_block);
}

void Loader::remove_thread(Address thread_block)
{
    for (const auto& module : modules_)
        free_storage(*module, thread_block);
    std::erase(thread_blocks_, thread_block);
}

bool Loader::release(Address base)
{
    Module* module = find(base);
    if (!module || module->references == 0)
        return false;
    if (module != program_ && --module->references == 0)
        for (Address imported : module->imported)
            release(imported);
    return true;
}

void Loader::release_all()
{
    exiting_ = true;
}

void Loader::abandon(Module& module)
{
    module.references = 1;
    release(module.base);
    unmap_unreferenced();
}

void Loader::unmap_unreferenced()
{
    std::erase_if(modules_, [this](const auto& module) {
        if (module->references != 0 || module->attached)
            return false;
        for (Address block : thread_blocks_)
            free_storage(*module, block);
        memory_.release(module->base);
        return true;
    });
}

const Module* Loader::next_to_notify(DllReason reason, Address previous)
{
    if (reason == DllReason::process_detach) {
        for (auto module = modules_.rbegin(); module != modules_.rend(); ++module)
            if ((exiting_ || (*module)->references == 0) && std::exchange((*module)->attached, false))
                return module->get();
        unmap_unreferenced();
        return nullptr;
    }
    bool is_past_previous = !previous;
    for (const auto& module : modules_) {
        if (!module->is_dll || !module->entry_point || module->references == 0)
            continue;
        if (reason == DllReason::process_attach ? !std::exchange(module->attached, true)
                                                : is_past_previous && module->attached)
            return module.get();
        is_past_previous |= module->base == previous;
    }
    return nullptr;
}

} // namespace qz::win32
