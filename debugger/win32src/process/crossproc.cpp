// The cross-process stepping map and the list of generated source files.
#include "debugger/win32src/process/crossproc.h"

#include "debugger/win32src/trace/dbktrace.h"

#include <algorithm>
#include <cctype>
#include <strings.h>
#include <vector>

namespace qz::dbk {
namespace {

constexpr size_t longest_companion_source = 256;

std::string_view without_directory(std::string_view path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool ends_in_hh(std::string_view name)
{
    return name.size() > 3 && std::tolower(static_cast<unsigned char>(name[name.size() - 1])) == 'h' &&
           std::tolower(static_cast<unsigned char>(name[name.size() - 2])) == 'h';
}

} // namespace

CrossProcStepMap::MapItem* CrossProcStepMap::addItem(ProcView* process, ThreadView* thread, EvHndlr* handler,
                                                     uint32_t transaction)
{
    dbkTrace("CrossProcStepMap::addItem proc 0x%x thread 0x%x evh 0x%x trans %d", traced(process), traced(thread),
             traced(handler), static_cast<int>(transaction));
    if (items_.find(transaction))
        items_.remove(transaction);
    auto* item = new MapItem;
    item->process = process;
    item->thread = thread;
    item->handler = handler;
    item->transaction = transaction;
    items_.insert(item);
    return item;
}

void CrossProcStepMap::delItem(uint32_t transaction)
{
    dbkTrace("CrossProcStepMap::delItem tans %d", static_cast<int>(transaction));
    items_.remove(transaction);
}

CrossProcStepMap::MapItem* CrossProcStepMap::addItem(ProcView* process, ThreadView* thread, EvHndlr* handler)
{
    return addItem(process, thread, handler, ++counter_ | ownNumberBit);
}

void CrossProcStepMap::dropWhere(bool (*matches)(const MapItem& item, const void* owner), const void* owner)
{
    std::vector<uint32_t> dropped;
    for (size_t position = 0; position < items_.count(); ++position) {
        const auto* item = static_cast<const MapItem*>(items_.at(position));
        if (matches(*item, owner))
            dropped.push_back(item->transaction);
    }
    // The numbers are the map's keys, each held by one item.
    for (uint32_t transaction : dropped)
        delItem(transaction);
}

void CrossProcStepMap::dropProcess(const ProcView* process)
{
    dropWhere([](const MapItem& item, const void* owner) { return item.process == owner; }, process);
}

void CrossProcStepMap::dropThread(const ThreadView* thread)
{
    dropWhere([](const MapItem& item, const void* owner) { return item.thread == owner; }, thread);
}

bool CrossProcStepMap::isAGeneratedSourceFile(std::string_view path, Flags<GeneratedList> use)
{
    const std::string_view name = without_directory(path);
    dbkTrace("isAGeneratedSourceFile %.*s add %d search %d", static_cast<int>(name.size()), name.data(),
             use.has(GeneratedList::ADD), use.has(GeneratedList::SEARCH));
    bool result = true;
    if (use.has(GeneratedList::SEARCH)) {
        result = false;
        generated_.forEach([&](const GeneratedSourceFile& file) { result = result || same_name(file.name, name); });
    }
    if (use.has(GeneratedList::ADD)) {
        dbkTrace("CrossProcStepMap::isAGeneratedSourceFile adding %.*s", static_cast<int>(name.size()), name.data());
        generated_.append({std::string(name)});
    }
    return result;
}

bool CrossProcStepMap::isGeneratedName(std::string_view path)
{
    if (isAGeneratedSourceFile(path, GeneratedList::SEARCH))
        return true;
    const std::string name(without_directory(path));
    if (!ends_in_hh(name))
        return false;
    isAGeneratedSourceFile(name, GeneratedList::ADD);
    if (name.size() < longest_companion_source + 1) {
        // "x.hh" is made from "x.cpp"; of a "_c"/"_s" pair, the other half is generated as well.
        std::string source = name.substr(0, name.size() - 2) + std::string(cppSourceExtension);
        if (!isAGeneratedSourceFile(source, GeneratedList::SEARCH))
            isAGeneratedSourceFile(source, GeneratedList::ADD);
        const size_t dot = source.find_last_of('.');
        if (dot != std::string::npos && dot >= 2 && source[dot - 2] == '_' &&
            (source[dot - 1] == 'c' || source[dot - 1] == 's')) {
            std::string other = source;
            other[dot - 1] = source[dot - 1] == 'c' ? 's' : 'c';
            if (!isAGeneratedSourceFile(other, GeneratedList::SEARCH))
                isAGeneratedSourceFile(other, GeneratedList::ADD);
        }
    }
    if (!isAGeneratedSourceFile("mbuf.h", GeneratedList::SEARCH))
        isAGeneratedSourceFile("mbuf.h", GeneratedList::ADD);
    return true;
}

} // namespace qz::dbk
