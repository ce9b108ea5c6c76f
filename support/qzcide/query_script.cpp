// Plays the IDE inside a call-back: a query at a time, each answered with text.
#include "support/qzcide/query_script.h"

#include "platform/process.h"

#include <cstdint>
#include <cstdio>
#include <sstream>

namespace qz::ide {
namespace {

using Handle = uintptr_t;

struct Location {
    int32_t file_index;
    int32_t line;
    int32_t reserved;
};

template <class Function>
Function* compiler_export(const char* name)
{
    return reinterpret_cast<Function*>(platform::find_loaded_function("libqzcomp.so", name));
}

class Session {
public:
    explicit Session(void* record) : record_(record) {}

    std::string answer(const std::string& query);

private:
    Handle resolve(const std::string& path);
    Handle find(Handle scope, const std::string& name);
    std::string text(uint32_t flags, Handle handle);
    std::string names(const std::vector<Handle>& handles, const std::vector<uint8_t>& reach, uint32_t flags);
    std::string location(const Location& location);

    std::string kind();
    std::string complete();
    std::string overloads();
    std::string list(std::istringstream& words);
    std::string references(Handle handle);

    void* record_;
};

// As the IDE's tree finds a name: by look-up, else among the scope's entries (macros included at file scope), else
// among the files that the scope's file includes.
Handle Session::find(Handle scope, const std::string& name)
{
    constexpr uint32_t everything_with_macros = 0x100000, include_tree = 0x200000;
    if (Handle found =
            compiler_export<Handle(uint32_t, Handle, const char*)>("BROWSERFINDSYMBOL")(0, scope, name.c_str()))
        return found;
    auto symbols = compiler_export<int32_t(Handle*, uint32_t, Handle)>("BROWSERGETSYMBOLS");
    for (uint32_t flags : {scope ? 0 : everything_with_macros, include_tree}) {
        std::vector<Handle> handles(symbols(nullptr, flags, scope));
        handles.resize(handles.empty() ? 0 : symbols(handles.data(), flags, scope));
        for (Handle handle : handles) {
            std::string shown = text(0, handle);
            if (shown == name || shown.starts_with(name + " = "))
                return handle;
        }
    }
    return 0;
}

Handle Session::resolve(const std::string& path)
{
    if (path == "-")
        return 0;
    Handle handle = 0;
    size_t start = 0;
    do {
        size_t end = path.find('/', start);
        std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        handle = find(handle, part);
        start = end == std::string::npos ? end : end + 1;
    } while (handle && start != std::string::npos);
    return handle;
}

std::string Session::text(uint32_t flags, Handle handle)
{
    char buffer[255] = "?";
    compiler_export<void(uint32_t, char*, Handle)>("BROWSERGETSYMBOLTEXT")(flags, buffer, handle);
    return buffer;
}

std::string Session::names(const std::vector<Handle>& handles, const std::vector<uint8_t>& reach, uint32_t flags)
{
    std::string answer = std::to_string(handles.size()) + ":";
    for (size_t index = 0; index < handles.size(); ++index) {
        answer += (index == 0 ? " " : ", ") + text(flags, handles[index]);
        if (index < reach.size() && reach[index])
            answer += "*";
    }
    return answer;
}

std::string Session::location(const Location& location)
{
    const char* name = compiler_export<const char*(int32_t)>("BROWSERFILEINDEXTONAME")(location.file_index);
    return std::string(name ? name : "?") + ":" + std::to_string(location.line);
}

std::string Session::kind()
{
    int32_t kind = compiler_export<int32_t(void*)>("KIBITZGETKIND")(record_);
    int32_t argument = compiler_export<int32_t(void*)>("KIBITZGETARGINDEX")(record_);
    return std::to_string(kind) + " " + std::to_string(argument);
}

std::string Session::complete()
{
    auto valid = compiler_export<int32_t(int32_t, uint8_t*, Handle*, void*)>("KIBITZGETVALIDSYMBOLS");
    int32_t count = valid(0, nullptr, nullptr, record_);
    std::vector<Handle> handles(count);
    std::vector<uint8_t> reach(count);
    handles.resize(count ? valid(count, reach.data(), handles.data(), record_) : 0);
    return names(handles, reach, 0);
}

std::string Session::overloads()
{
    auto overloads = compiler_export<int32_t(int32_t, Handle*, void*)>("KIBITZGETOVERLOADS");
    int32_t count = overloads(0, nullptr, record_);
    std::vector<Handle> handles(count);
    handles.resize(count ? overloads(count, handles.data(), record_) : 0);
    return names(handles, {}, 1);
}

std::string Session::list(std::istringstream& words)
{
    std::string flags_text, path = "-";
    words >> flags_text >> path;
    uint32_t flags = static_cast<uint32_t>(std::stoul(flags_text, nullptr, 0));
    Handle scope = resolve(path);
    if (path != "-" && !scope)
        return "?";
    auto symbols = compiler_export<int32_t(Handle*, uint32_t, Handle)>("BROWSERGETSYMBOLS");
    int32_t count = symbols(nullptr, flags, scope);
    std::vector<Handle> handles(count);
    int32_t fetched = count ? symbols(handles.data(), flags, scope) : 0;
    if (fetched != count)
        return "counted " + std::to_string(count) + ", fetched " + std::to_string(fetched);
    return names(handles, {}, 0);
}

std::string Session::references(Handle handle)
{
    auto references = compiler_export<int32_t(Location*, Handle)>("BROWSERGETREFERENCES");
    std::vector<Location> locations(references(nullptr, handle));
    references(locations.data(), handle);
    std::string answer = std::to_string(locations.size()) + ":";
    for (const Location& place : locations)
        answer += " " + location(place);
    return answer;
}

std::string Session::answer(const std::string& query)
{
    std::istringstream words(query);
    std::string verb, first, second;
    words >> verb;
    if (verb == "kind")
        return kind();
    if (verb == "complete")
        return complete();
    if (verb == "overloads")
        return overloads();
    if (verb == "unrequest") {
        auto get = compiler_export<uint32_t(void*)>("KIBITZRESULTGETFLAGS");
        compiler_export<uint32_t(uint32_t, void*)>("KIBITZRESULTSETFLAGS")(get(record_) & ~1u, record_);
        return "ok";
    }
    if (verb == "list")
        return list(words);
    if (verb == "text") {
        words >> first >> second;
        return text(static_cast<uint32_t>(std::stoul(first, nullptr, 0)), resolve(second));
    }
    words >> first;
    Handle handle = resolve(first);
    if (!handle)
        return "?";
    if (verb == "flags") {
        char hex[16];
        std::snprintf(hex, sizeof hex, "%#x", compiler_export<uint32_t(Handle)>("BROWSERGETSYMBOLFLAGS")(handle));
        return hex;
    }
    if (verb == "code")
        return std::to_string(compiler_export<uint32_t(Handle)>("BROWSERGETTYPECODE")(handle) & 0xFF);
    if (verb == "where") {
        Location place{};
        compiler_export<Location*(int32_t, Handle, Location*)>("BROWSERFINDDECLARATION")(0, handle, &place);
        return location(place);
    }
    if (verb == "refs")
        return references(handle);
    return "?";
}

} // namespace

std::vector<std::string> run_queries(const std::vector<std::string>& script, void* completion_record)
{
    Session session(completion_record);
    std::vector<std::string> answers;
    for (const std::string& query : script)
        answers.push_back(session.answer(query));
    return answers;
}

} // namespace qz::ide
