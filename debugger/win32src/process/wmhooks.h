// Window-message hooks. The kernel library's two hook procedures run inside the programs of the desktop: each reports
// every message sent to or taken for one of the program's windows to the kernel's synchronization window, as a
// 28-byte copy-data record, and the window logs it for the process that sent it. A session sets each hook while at
// least one thread of its programs asks for that kind of message (the process option of traced events), and removes
// it when the last one stops asking, or when the session ends.
#pragma once

#include "platform/window_hooks.h"

#include <cstdint>

namespace qz::dbk {

class WMHooks {
public:
    WMHooks() = default;
    WMHooks(const WMHooks&) = delete;
    WMHooks& operator=(const WMHooks&) = delete;
    ~WMHooks() { removeAll(); }

    // A hook, set when it is the first user; 0 when it cannot be set.
    debugging::HHOOK getWMSentHook();
    debugging::HHOOK getWMPostedHook();
    void releaseWMSentHook();
    void releaseWMPostedHook();
    void removeAll();

private:
    struct Hook {
        debugging::HHOOK handle = 0;
        uint32_t users = 0;
    };
    static debugging::HHOOK get(Hook& hook, int kind, debugging::HOOKPROC procedure, const char* failure,
                                const char* assertion);
    static void release(Hook& hook);
    Hook sent_, posted_;
};

} // namespace qz::dbk

#pragma GCC visibility push(default)
extern "C" {
qz::debugging::LRESULT SENTHOOKPROC(int code, qz::debugging::WPARAM wParam, qz::debugging::LPARAM lParam);
qz::debugging::LRESULT POSTEDHOOKPROC(int code, qz::debugging::WPARAM wParam, qz::debugging::LPARAM lParam);
}
#pragma GCC visibility pop
