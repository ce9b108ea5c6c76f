// The call log of the IDE packages.
#include "ide/packages/call_log.h"

namespace ide::packages {

namespace {
std::vector<std::string>& lines()
{
    static std::vector<std::string> log;
    return log;
}
} // namespace

void log_call(std::string_view line)
{
    lines().emplace_back(line);
}

const std::vector<std::string>& call_log()
{
    return lines();
}

void clear_call_log()
{
    lines().clear();
}

int find_call(std::string_view prefix, int from)
{
    for (int i = std::max(from, 0); i < int(lines().size()); ++i)
        if (std::string_view(lines()[std::size_t(i)]).starts_with(prefix))
            return i;
    return -1;
}

} // namespace ide::packages
