// The switches that qzc32 passes on to the linker: the -l family, -M and -v.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qz {

class LinkSwitches {
public:
    // The text behind -l; false when it is malformed.
    bool apply_linker_switch(std::string_view text);

    // Asking for a map takes back the request for none.
    void set_flag(char flag, bool on);

    std::string flags_text() const;   // "/m/v/ya"
    std::string options_text() const; // "/Vt/Gi"

private:
    std::set<char> flags_;
    std::set<char> y_letters_;
    bool vt_ = false;
    std::vector<std::string> queued_;
};

} // namespace qz
