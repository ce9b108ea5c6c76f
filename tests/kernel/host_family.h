// The family of system that the kernel and the programs that it starts see, chosen by a test's parameter: "NT" or an
// old host, "95". Listed before the fixture's session among its bases, since a session asks for the version once.
#pragma once

#include "platform/debugging.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace qz::test {

class HostFamily : public testing::WithParamInterface<const char*> {
protected:
    HostFamily()
    {
        if (const char* before = std::getenv(debugging::host_variable))
            saved_ = before;
        setenv(debugging::host_variable, GetParam(), 1);
    }
    ~HostFamily()
    {
        if (saved_)
            setenv(debugging::host_variable, saved_->c_str(), 1);
        else
            unsetenv(debugging::host_variable);
    }
    static bool onNT() { return std::string(GetParam()) == "NT"; }

private:
    std::optional<std::string> saved_;
};

inline auto each_family()
{
    return testing::Values("NT", "95");
}

inline std::string family_name(const testing::TestParamInfo<const char*>& info)
{
    return std::string(info.param) == "NT" ? "NT" : "Windows95";
}

} // namespace qz::test
