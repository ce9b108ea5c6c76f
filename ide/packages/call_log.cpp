// The call log of the IDE packages.
#include "ide/packages/call_log.h"

#include <algorithm>

namespace ide::packages {

namespace {
std::vector<std::string>& lines()
{
    static std::vector<std::string> log;
    return log;
}
// A program that runs for days keeps only its recent calls.
constexpr std::size_t longest_log = 200000;

} // namespace

void log_call(std::string_view line)
{
    auto& log = lines();
    if (log.size() >= longest_log)
        log.erase(log.begin(), log.begin() + std::ptrdiff_t(longest_log / 2));
    log.emplace_back(line);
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
