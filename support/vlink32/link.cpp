// Symbol resolution. All objects are entered first; then each undefined symbol, including those that library modules
// bring in, is looked up in all libraries in their order. A program may so replace any function of a library.
#include "support/vlink32/link.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "support/vlink32/link_error.h"

#include <algorithm>
#include <utility>

namespace qz::vlink32 {
namespace {

using enum Symbol::Strength;

class ModuleLoader {
public:
    ModuleLoader(Link& link, const LinkRequest& request) : link_(link), request_(request) {}

    void run()
    {
        for (size_t i = 0; i < request_.libraries.size(); ++i)
            add_library(request_.libraries[i],
                        i < request_.library_debug_info.size() && request_.library_debug_info[i]);
        for (size_t i = 0; i < request_.objects.size(); ++i)
            add_module(locate(request_.objects[i], ".obj"),
                       i < request_.object_debug_info.size() && request_.object_debug_info[i]);
        for (const Import& import : request_.imports)
            define_import(import);
        for (const Export& exported : request_.exports)
            if (exported.forwarder.empty())
                link_.symbol(exported.internal_name);
        search_libraries();
    }

private:
    std::string locate(const std::string& name, std::string_view extension) const
    {
        const std::string file = platform::add_default_extension(name, extension);
        if (const auto path = platform::resolve_path(file))
            return *path;
        for (const std::string& directory : request_.library_directories)
            if (const auto path = platform::resolve_path(directory + file))
                return *path;
        throw LinkError("Unable to open file '" + file + "'");
    }

    void add_library(const std::string& name, bool wants_debug_info)
    {
        const std::string path = locate(name, ".lib");
        if (std::ranges::count(libraries_, path, &Library::path) == 0) {
            libraries_.emplace_back(path, read_input(path));
            library_debug_info_.push_back(wants_debug_info);
        }
    }

    void add_module(const std::string& path, bool wants_debug_info)
    {
        enter(read_object_module(path, read_input(path)), ordinary, wants_debug_info);
    }

    // A module may ask for an object that the link has anyway.
    void add_wanted_object(const std::string& name)
    {
        const std::string path = locate(name, ".obj");
        const auto is_this_file = [&](const std::string& other) { return platform::same_file(path, other); };
        if (std::ranges::none_of(request_.objects, is_this_file) &&
            std::ranges::none_of(link_.modules, is_this_file, &ObjectModule::path))
            add_module(path, true);
    }

    void enter(ObjectModule&& read_module, Symbol::Strength strength, bool wants_debug_info)
    {
        ObjectModule& module = link_.modules.emplace_back(std::move(read_module));
        module.wants_debug_info = wants_debug_info;
        module.is_library_member = strength == from_library;
        for (External& external : module.externals)
            external.symbol = &link_.symbol(external.name);
        for (Segment& segment : module.segments)
            if (segment.external)
                offer_copy(module, segment);
        for (const Public& entry : module.publics)
            if (Segment& segment = module.segments[entry.segment]; !segment.is_dropped)
                define(link_.symbol(entry.name), segment.external ? shared : strength, module, segment, entry.offset);
        for (const std::string& name : module.wanted_libraries)
            add_library(name, wants_debug_info);
        for (const std::string& name : module.wanted_objects)
            add_wanted_object(name);
    }

    // Of a virtual segment the first copy is kept, and so of a communal variable, which grows to the largest size.
    void offer_copy(const ObjectModule& module, Segment& segment)
    {
        Symbol& symbol = *module.externals[*segment.external].symbol;
        if (segment.is_communal && symbol.strength == communal)
            symbol.segment->size = std::max(symbol.segment->size, segment.size);
        define(symbol, segment.is_communal ? communal : shared, module, segment, 0);
        segment.is_dropped = symbol.segment != &segment;
    }

    static void define(Symbol& symbol, Symbol::Strength strength, const ObjectModule& module, Segment& segment,
                       uint32_t offset)
    {
        if (strength == ordinary && symbol.strength == ordinary)
            throw LinkError("Public symbol '" + symbol.name + "' is defined in both " + symbol.module->path + " and " +
                            module.path);
        // A library module that is taken for something else does not displace what the program brought.
        const bool is_displacing = strength == from_library && symbol.strength == shared;
        if (strength <= symbol.strength || is_displacing)
            return;
        if (symbol.segment && symbol.segment->external &&
            symbol.module->externals[*symbol.segment->external].symbol == &symbol)
            symbol.segment->is_dropped = true;
        symbol.strength = strength;
        symbol.module = &module;
        symbol.segment = &segment;
        symbol.offset = offset;
        symbol.import.reset();
    }

    void define_import(Import import)
    {
        Symbol& symbol = link_.symbol(import.symbol);
        if (symbol.strength != undefined)
            return;
        symbol.strength = imported;
        symbol.import = std::move(import);
    }

    // Taking a module adds symbols behind the position, and it may add libraries, for which the search starts over.
    void search_libraries()
    {
        for (size_t searched = 0; searched != libraries_.size();) {
            searched = libraries_.size();
            for (size_t position = 0; position < link_.symbols.size(); ++position)
                if (link_.symbols[position].strength == undefined)
                    take_definition(link_.symbols[position].name);
        }
    }

    void take_definition(const std::string& name)
    {
        for (size_t i = 0; i < libraries_.size(); ++i) {
            Library& library = libraries_[i];
            Library::Member* member = library.find(name);
            if (!member)
                continue;
            if (member->kind == Library::MemberKind::dll)
                define_import({name, std::string(member->name), name});
            else if (!std::exchange(member->is_taken, true))
                enter(read_object_module(library.path() + "|" + std::string(member->name), member->contents),
                      from_library, library_debug_info_[i]);
            return;
        }
    }

    Link& link_;
    const LinkRequest& request_;
    std::deque<Library> libraries_;
    std::vector<bool> library_debug_info_; // for each of the libraries
};

} // namespace

Symbol& Link::symbol(std::string_view name)
{
    if (const auto found = symbols_by_name.find(name); found != symbols_by_name.end())
        return *found->second;
    Symbol& added = symbols.emplace_back();
    added.name = name;
    symbols_by_name.emplace(added.name, &added);
    return added;
}

platform::Bytes read_input(const std::string& path)
{
    auto bytes = platform::read_file(path);
    if (!bytes)
        throw LinkError("Unable to open file '" + path + "'");
    return std::move(*bytes);
}

void load_modules(Link& link, const LinkRequest& request)
{
    ModuleLoader(link, request).run();
}

} // namespace qz::vlink32
