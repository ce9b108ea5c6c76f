// The boxes and their default, which reports on the standard error stream.
#include "debugger/win32src/trace/dbkassert.h"

#include "debugger/win32src/trace/dbktrace.h"
#include "platform/paths.h"
#include "platform/process.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

namespace qz::dbk {
namespace {

constexpr int exitCodeAfterAssertion = 3;

struct AlertState {
    std::mutex mutex;
    DbkAlertBox box;
    bool assertions_enabled = true;
};

AlertState& alerts()
{
    static AlertState state;
    return state;
}

bool default_box(const DbkAlert& alert)
{
    std::fprintf(stderr, "\a%s: %s", alert.caption.c_str(), alert.text.c_str());
    return true;
}

// Shows the alert with the installed box, outside the lock, so that a box may itself trace or assert.
bool show(const DbkAlert& alert)
{
    DbkAlertBox box;
    {
        std::lock_guard lock(alerts().mutex);
        box = alerts().box;
    }
    return box ? box(alert) : default_box(alert);
}

std::string shown_file(const char* file)
{
    return "..\\win32src\\" + std::string(platform::file_name_of(file ? file : ""));
}

std::string caption()
{
    return std::string(platform::file_name_of(platform::program_path()));
}

void break_into_debugger()
{
    std::raise(SIGTRAP);
}

} // namespace

DbkAlertBox setDbkAlertBox(DbkAlertBox box)
{
    std::lock_guard lock(alerts().mutex);
    return std::exchange(alerts().box, std::move(box));
}

void setDbkAssertionsEnabled(bool enabled)
{
    std::lock_guard lock(alerts().mutex);
    alerts().assertions_enabled = enabled;
}

void dbkAssert(const char* expression, const char* file, int line)
{
    {
        std::lock_guard lock(alerts().mutex);
        if (!alerts().assertions_enabled)
            return;
    }
    char text[1200];
    std::snprintf(text, sizeof text, "Assertion failure: \"%s\"\nin %s at line %d\nContinue execution?\n",
                  expression ? expression : "", shown_file(file).c_str(), line);
    dbkTrace("%s", text);
    if (show({DbkAlert::Kind::assertion, text, caption()}))
        return;
    if (platform::debugger_attached()) {
        break_into_debugger();
        return;
    }
    std::_Exit(exitCodeAfterAssertion);
}

void dbkWarning(const char* expression, const char* file, int line)
{
    char text[1200];
    std::snprintf(text, sizeof text, "Warning: \"%s\" in %s at line %d\n", expression ? expression : "",
                  shown_file(file).c_str(), line);
    show({DbkAlert::Kind::warning, text, caption()});
    if (platform::debugger_attached())
        break_into_debugger();
}

bool dbkCheck(bool condition, const char* expression, const char* file, int line)
{
    if (!condition)
        dbkAssert(expression, file, line);
    return condition;
}

} // namespace qz::dbk
