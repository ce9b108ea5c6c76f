// The trace log: its settings file, its log file, the filter and the buffer of lines that wait for a file.
//
// The settings file has the profile form of the system: "[section]" lines and "key=value" lines, names in any case.
// Its keys are written back with their effective values, so that a fresh file fills up with every key. The state
// sits behind one mutex; a line is formatted on its caller's stack and written with one call, so lines of two
// threads never interleave.
#include "debugger/win32src/trace/dbktrace.h"

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

namespace qz::dbk {

namespace trace_detail {
std::atomic<bool> enabled{true};
}

namespace {

using platform::FileHandle;
using platform::no_file;

constexpr FileHandle bufferingHandle = -2; // the log file is held elsewhere: lines wait
// A class word's level; the bits above it are its categories.
constexpr TraceClass level_bits = 0xF;
constexpr size_t maximumBufferedLines = 100;
constexpr size_t maximumScopeName = 254;

namespace option_flag {
constexpr uint32_t CatMatch = 0x100;
}

// A settings file in the profile form, kept as its lines so that writing a key keeps everything else.
class ProfileFile {
public:
    explicit ProfileFile(std::string_view text)
    {
        // Blank lines are lines too; only the end of the last line is no line of its own.
        for (size_t start = 0; start < text.size();) {
            size_t end = std::min(text.find('\n', start), text.size());
            std::string_view line = text.substr(start, end - start);
            lines_.emplace_back(line.ends_with('\r') ? line.substr(0, line.size() - 1) : line);
            start = end + 1;
        }
    }

    // The leading decimal number of the value; the default when the key is absent, 0 when it holds no number.
    int read_int(std::string_view section, std::string_view key, int default_value) const
    {
        std::optional<size_t> line = find_key(section, key);
        if (!line)
            return default_value;
        std::string_view value = platform::trim(value_of(lines_[*line]));
        int number = 0;
        std::from_chars(value.data(), value.data() + value.size(), number);
        return number;
    }

    void write_int(std::string_view section, std::string_view key, int value)
    {
        std::string line = std::string(key) + "=" + std::to_string(value);
        if (std::optional<size_t> found = find_key(section, key)) {
            lines_[*found] = line;
            return;
        }
        std::optional<size_t> start = find_section(section);
        if (!start) {
            lines_.push_back("[" + std::string(section) + "]");
            lines_.push_back(line);
            return;
        }
        size_t end = *start + 1;
        while (end < lines_.size() && !is_section(lines_[end]))
            ++end;
        while (end > *start + 1 && platform::trim(lines_[end - 1]).empty())
            --end;
        lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(end), line);
    }

    std::string text() const
    {
        std::string text;
        for (const std::string& line : lines_)
            text += line + "\r\n";
        return text;
    }

private:
    static bool is_section(std::string_view line)
    {
        line = platform::trim(line);
        return line.starts_with('[') && line.ends_with(']');
    }
    static std::string_view value_of(std::string_view line) { return line.substr(line.find('=') + 1); }

    std::optional<size_t> find_section(std::string_view section) const
    {
        for (size_t i = 0; i < lines_.size(); ++i) {
            std::string_view line = platform::trim(lines_[i]);
            if (is_section(line) && platform::equal_ignoring_case(line.substr(1, line.size() - 2), section))
                return i;
        }
        return std::nullopt;
    }

    std::optional<size_t> find_key(std::string_view section, std::string_view key) const
    {
        std::optional<size_t> start = find_section(section);
        if (!start)
            return std::nullopt;
        for (size_t i = *start + 1; i < lines_.size() && !is_section(lines_[i]); ++i) {
            size_t equals = lines_[i].find('=');
            if (equals != std::string::npos &&
                platform::equal_ignoring_case(platform::trim(std::string_view(lines_[i]).substr(0, equals)), key))
                return i;
        }
        return std::nullopt;
    }

    std::vector<std::string> lines_;
};

struct TraceState {
    std::mutex mutex;
    bool initialized = false;
    std::string settings_directory; // empty: the running program's
    FileHandle handle = no_file;
    bool own_handle = false; // the log file that the kernel made, which it closes
    uint32_t level = 0;
    uint32_t options = 0;
    TraceClass categories = 0;
    std::vector<std::string> buffered;
};

TraceState& state()
{
    static TraceState trace;
    return trace;
}

std::atomic<int> scope_depth{0};

struct CategoryKey {
    const char* name;
    TraceClass bit;
};
constexpr CategoryKey category_keys[] = {
    {"DbEval32", trace_category::DbEval32}, {"DbkApi", trace_category::DbkApi},
    {"OSApi", trace_category::OSApi},       {"DbkEvent", trace_category::DbkEvent},
    {"RComm", trace_category::RComm},       {"EntryTrace", trace_category::EntryTrace},
    {"COM", trace_category::COM},           {"ClntOp", trace_category::ClntOp},
    {"ORB", trace_category::ORB},
};

struct OptionKey {
    const char* name;
    uint32_t flag;
};
constexpr OptionKey option_keys[] = {
    {"TimeThread", 0x1}, {"TimeKernel", 0x2}, {"TimeUser", 0x4},
    {"TimeDelta", 0x8},  {"TimeFunc", 0x10},  {"CatMatch", option_flag::CatMatch},
};

void disable_for_good()
{
    trace_detail::enabled.store(false, std::memory_order_relaxed);
}

std::string settings_directory(const TraceState& trace)
{
    if (!trace.settings_directory.empty())
        return platform::to_slashes(platform::make_dir_prefix(trace.settings_directory));
    return std::string(platform::directory_of(platform::program_path()));
}

// Reads the settings, writes them back, and makes the log file; false turns tracing off.
bool open_kernel_trace_log(TraceState& trace)
{
    std::string directory = settings_directory(trace);
    std::string settings_path = directory + "log.dbk";
    std::optional<std::string> text = platform::read_text_file(settings_path);
    if (!text)
        return false;
    ProfileFile settings(*text);
    int enabled = settings.read_int("options", "Enabled", 1);
    settings.write_int("options", "Enabled", enabled);
    if (enabled == 0) {
        platform::replace_file(settings_path, platform::as_bytes(settings.text()));
        return false;
    }
    int level = settings.read_int("options", "Level", 15);
    if (level != 0)
        trace.level = static_cast<uint32_t>(std::clamp(level, 0, 15));
    settings.write_int("options", "Level", static_cast<int>(trace.level));
    for (const OptionKey& key : option_keys) {
        int value = settings.read_int("options", key.name, 0);
        if (value != 0)
            trace.options |= key.flag;
        settings.write_int("options", key.name, value);
    }
    int explicit_categories = settings.read_int("options", "ExplicitCategories", 0);
    settings.write_int("options", "ExplicitCategories", explicit_categories);
    for (const CategoryKey& key : category_keys) {
        int value = settings.read_int("categories", key.name, explicit_categories != 0 ? 0 : 1);
        if (value != 0)
            trace.categories |= key.bit;
        settings.write_int("categories", key.name, value);
    }
    platform::replace_file(settings_path, platform::as_bytes(settings.text()));

    char name[32];
    std::snprintf(name, sizeof name, "dbk_%u.log", platform::process_id() & 0xFF);
    FileHandle file = platform::create_file_unless_held(directory + name);
    if (file != no_file) {
        trace.handle = file;
        trace.own_handle = true;
        return true;
    }
    if (errno == EWOULDBLOCK) {
        trace.handle = bufferingHandle;
        return true;
    }
    return false;
}

void initialize(TraceState& trace)
{
    if (trace.initialized)
        return;
    trace.initialized = true;
    if (!open_kernel_trace_log(trace))
        disable_for_good();
}

bool passes_filter(const TraceState& trace, TraceClass traceClass)
{
    if (traceClass == trace_class::plain)
        return true;
    if ((traceClass & level_bits) > trace.level)
        return false;
    bool any_enabled = (traceClass & ~level_bits & trace.categories) != 0;
    return (trace.options & option_flag::CatMatch) != 0 ? !any_enabled : any_enabled;
}

uint16_t tick_count()
{
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint16_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

// One line in the form of the log: thread and tick, the message, and the class. A message that does not fit is cut.
std::string format_line(TraceClass traceClass, bool buffered, const char* format, va_list arguments)
{
    char line[maximumTraceLine + 1];
    char suffix[40];
    int suffix_length =
        std::snprintf(suffix, sizeof suffix, "%s [CL=%08X]\r\n", buffered ? " BUFFERED" : "", traceClass);
    int length = std::snprintf(line, sizeof line, "[%X:%hu] ", platform::thread_id(), tick_count());
    size_t room = maximumTraceLine - static_cast<size_t>(length) - static_cast<size_t>(suffix_length);
    int message = std::vsnprintf(line + length, room + 1, format, arguments);
    length += std::clamp(message, 0, static_cast<int>(room));
    return std::string(line, static_cast<size_t>(length)) + suffix;
}

void write_line(const TraceState& trace, const std::string& line)
{
    platform::write_all(trace.handle, line.data(), line.size());
}

void flush_buffered(TraceState& trace)
{
    for (const std::string& line : trace.buffered)
        write_line(trace, line);
    trace.buffered.clear();
    trace.buffered.shrink_to_fit();
}

} // namespace

void traceVPrint(TraceClass traceClass, const char* format, va_list arguments)
{
    if (!trace_enabled())
        return;
    TraceState& trace = state();
    std::lock_guard lock(trace.mutex);
    initialize(trace);
    if (!trace_enabled() || !passes_filter(trace, traceClass) || trace.handle == no_file)
        return;
    bool buffering = trace.handle == bufferingHandle;
    if (buffering && trace.buffered.size() > maximumBufferedLines) {
        trace.handle = no_file;
        trace.buffered.clear();
        return;
    }
    std::string line = format_line(traceClass, buffering, format, arguments);
    if (buffering) {
        trace.buffered.push_back(std::move(line));
        return;
    }
    flush_buffered(trace);
    write_line(trace, line);
}

void dbkTrace(const char* format, ...)
{
    if (!trace_enabled())
        return;
    va_list arguments;
    va_start(arguments, format);
    traceVPrint(trace_class::plain, format, arguments);
    va_end(arguments);
}

void dbkTraceClass(TraceClass traceClass, const char* format, ...)
{
    if (!trace_enabled())
        return;
    va_list arguments;
    va_start(arguments, format);
    traceVPrint(traceClass, format, arguments);
    va_end(arguments);
}

bool isDbkLoggingOn()
{
    if (!trace_enabled())
        return false;
    TraceState& trace = state();
    std::lock_guard lock(trace.mutex);
    initialize(trace);
    return trace_enabled() && trace.handle != no_file;
}

void setTraceLogHandle(int fileHandle)
{
    TraceState& trace = state();
    std::lock_guard lock(trace.mutex);
    if (trace.own_handle)
        platform::close_file(trace.handle);
    trace.own_handle = false;
    trace.handle = fileHandle;
    if (fileHandle != no_file)
        flush_buffered(trace);
}

void restartTracing(std::string_view settingsDirectory)
{
    TraceState& trace = state();
    std::lock_guard lock(trace.mutex);
    if (trace.own_handle)
        platform::close_file(trace.handle);
    trace.initialized = false;
    trace.settings_directory = std::string(settingsDirectory);
    trace.handle = no_file;
    trace.own_handle = false;
    trace.level = 0;
    trace.options = 0;
    trace.categories = 0;
    trace.buffered.clear();
    scope_depth = 0;
    trace_detail::enabled.store(true, std::memory_order_relaxed);
}

TraceScope::TraceScope(TraceClass traceClass, const char* format, ...) : class_(traceClass | trace_category::EntryTrace)
{
    if (!trace_enabled())
        return;
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(name_, maximumScopeName + 1, format, arguments);
    va_end(arguments);
    traced_ = true;
    dbkTraceClass(class_, "[start:%*c%s", scope_depth.load(), ' ', name_);
    ++scope_depth;
}

TraceScope::~TraceScope()
{
    if (!traced_)
        return;
    int depth = --scope_depth;
    dbkTraceClass(class_, "leave:]%*c%s", depth, ' ', name_);
}

} // namespace qz::dbk
