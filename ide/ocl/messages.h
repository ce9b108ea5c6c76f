// Window messages by their Win32 numbers, which the forms of the IDE handle and the class library sends.
#pragma once

#include <cstdint>

namespace ocl {

struct TMessage {
    std::uint32_t msg = 0;
    std::intptr_t wparam = 0;
    std::intptr_t lparam = 0;
    std::intptr_t result = 0;
};

enum : std::uint32_t {
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_CLOSE = 0x0010,
    WM_WININICHANGE = 0x001A,
    WM_SETCURSOR = 0x0020,
    WM_GETMINMAXINFO = 0x0024,
    WM_KEYDOWN = 0x0100,
    WM_SYSKEYDOWN = 0x0104,
    WM_CUT = 0x0300,
    WM_COPY = 0x0301,
    WM_PASTE = 0x0302,
    WM_CLEAR = 0x0303,
    WM_UNDO = 0x0304,
    WM_DRAWCLIPBOARD = 0x0308,
    WM_CHANGECBCHAIN = 0x030D,
    WM_DDE_INITIATE = 0x03E0,
    WM_DDE_TERMINATE = 0x03E1,
    WM_DDE_ACK = 0x03E4,
    WM_DDE_EXECUTE = 0x03E8,
    EM_SETSEL = 0x00B1,
    CB_SETEDITSEL = 0x0142,
    CM_DIALOGCHAR = 0xB006,
    CM_SYSCOLORCHANGE = 0xB024,
};

// The setting that a WM_WININICHANGE names in its wparam when the fonts of menus and captions have changed.
constexpr std::intptr_t SPI_SETNONCLIENTMETRICS = 0x002A;

// Virtual-key codes that the library's shortcuts use.
enum : unsigned { VK_F1 = 0x70, VK_SHIFT_FLAG = 0x2000, VK_CTRL_FLAG = 0x4000, VK_ALT_FLAG = 0x8000 };

} // namespace ocl
