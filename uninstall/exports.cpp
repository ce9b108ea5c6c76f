// The exports, in the order in which the uninstaller meets them.
#include "uninstall/vxuninst.h"

#include "uninstall/message_box.h"
#include "uninstall/outside_libraries.h"
#include "uninstall/product_root.h"
#include "uninstall/product_settings.h"

#include <cerrno>
#include <cstring>

namespace qz::uninstall {
namespace {

enum class Initialization { done = 0, refused = -1 };

Initialization last_initialization = Initialization::done;

} // namespace
} // namespace qz::uninstall

using namespace qz::uninstall;

int32_t UninstInitialize(void*, void*, void*)
{
    if (!CheckInstallAdmin()) {
        beep();
        show_box(message_text(MessageText::no_rights_warning), "", VxBoxStyle::warning);
        last_initialization = Initialization::refused;
        return 0;
    }
    RemoveProductSettings();
    RunDatabaseEngineUninstall();
    last_initialization = Initialization::done;
    return 0;
}

int32_t UninstUnInitialize(void*, void*, void*)
{
    return 0;
}

// Every file that could not be deleted is reported, one that was not there too: the uninstaller names only files
// that it installed.
int32_t Del(const char* file_name)
{
    std::string_view name = file_name ? file_name : "";
    if (remove_product_file(name) == Removal::removed)
        return 0;
    int error = errno;
    show_box(name, "Attempting to delete...", VxBoxStyle::information);
    show_box(std::strerror(error), "GetLastError", VxBoxStyle::information);
    return 0;
}

void ZovudaduUninstall(uint8_t ask)
{
    remove_orb_services(ask != 0);
}

void UninstSetMessageBox(VxMessageBox message_box)
{
    set_message_box(message_box);
}
