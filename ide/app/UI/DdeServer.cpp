// The DDE server of the main window: one service (the program's name) and one topic ("System"), and one command,
// [open("file")]. A client is acknowledged before its command runs, as clients wait for that.
#include "ide/app/UI/AppMain.h"

#include <filesystem>

namespace ksb {

namespace dde = ide::dde;

dde::Atom DdeServiceAtom = 0, DdeTopicAtom = 0;

namespace {

constexpr std::uint32_t acknowledged = 0x8000;
constexpr int atom_name_buffer = 259;

std::string service_name()
{
    std::string name = std::filesystem::path(Application->exe_name).filename().string();
    return name.substr(0, name.find('.'));
}

// Reads an atom's name back and adds it again: the answer must be the same atom. The added atom goes again after.
bool verify_atom(dde::Atom atom)
{
    char name[atom_name_buffer];
    if (dde::GlobalGetAtomName(atom, name, sizeof name) == 0)
        return false;
    dde::Atom again = dde::GlobalAddAtom(name);
    bool same = again == atom;
    if (again)
        dde::GlobalDeleteAtom(again);
    return same;
}

} // namespace

void AddDdeAtoms()
{
    DdeServiceAtom = dde::GlobalAddAtom(service_name());
    DdeTopicAtom = dde::GlobalAddAtom("System");
}

void DeleteDdeAtoms()
{
    if (DdeServiceAtom)
        dde::GlobalDeleteAtom(DdeServiceAtom);
    if (DdeTopicAtom)
        dde::GlobalDeleteAtom(DdeTopicAtom);
    DdeServiceAtom = DdeTopicAtom = 0;
}

void TAppBuilder::WMDDEInitiate(TMessage& Message)
{
    std::uintptr_t client = std::uintptr_t(Message.wparam);
    std::uint32_t service, topic;
    dde::UnpackDDElParam(WM_DDE_INITIATE, Message.lparam, service, topic);
    if (Message.lparam == 0 || service != DdeServiceAtom || topic != DdeTopicAtom || service == 0 || topic == 0)
        return;
    if (!verify_atom(dde::Atom(service)) || !verify_atom(dde::Atom(topic)))
        return;
    if (std::find(dde_conversations.begin(), dde_conversations.end(), client) == dde_conversations.end())
        dde_conversations.push_back(client);
    dde_server_.post(client, WM_DDE_ACK, window_handle(), dde::PackDDElParam(WM_DDE_ACK, service, topic));
}

void TAppBuilder::WMDDEExecute(TMessage& Message)
{
    std::uintptr_t client = std::uintptr_t(Message.wparam);
    // An execute outside a conversation that this window acknowledged is no command of a client of ours.
    if (std::find(dde_conversations.begin(), dde_conversations.end(), client) == dde_conversations.end())
        return;
    std::uint32_t unused, handle;
    dde::UnpackDDElParam(WM_DDE_EXECUTE, Message.lparam, unused, handle);
    auto block = dde::GlobalLock(handle);
    if (block.empty())
        return;
    // The command ends at its zero byte or at the end of its block, whichever comes first.
    std::string command;
    for (std::uint8_t byte : block) {
        if (byte == 0)
            break;
        command += char(byte);
    }
    dde::GlobalUnlock(handle);
    dde_server_.post(client, WM_DDE_ACK, window_handle(), dde::PackDDElParam(WM_DDE_ACK, acknowledged, handle));
    if (!enabled_window()) {
        log_call("DDE.Dropped " + command);
        return;
    }
    ProcessDdeCommand(command);
    Application->restore();
    Application->bring_to_front();
}

void TAppBuilder::WMDDETerminate(TMessage& Message)
{
    std::uintptr_t client = std::uintptr_t(Message.wparam);
    std::erase(dde_conversations, client);
    dde_server_.post(client, WM_DDE_TERMINATE, window_handle(), Message.lparam);
}

void TAppBuilder::ProcessDdeCommand(const std::string& Command)
{
    std::string file;
    bool understood = false;
    if (Command.size() >= 7 && same_text(Command.substr(0, 7), "[open(\"")) {
        std::string rest = Command.substr(7);
        std::size_t end = rest.find("\")");
        if (end != std::string::npos && end >= 1) {
            file = rest.substr(0, end);
            understood = true;
        }
    }
    if (!understood)
        throw Exception(format(strings::sCannotProcessDDE, {Command}));
    std::string extension = std::filesystem::path(file).extension().string();
    if (!same_text(extension, ProjectExtension) && DefProject)
        log_call("DefProject.Modules.Refresh");
    DefaultOpenProc(file, true);
}

void TAppBuilder::run_dde_server()
{
    if (!dde_server_.listen(service_name())) {
        log_call("DDE.Unavailable");
        return;
    }
    auto deliver = [this](const dde::IncomingMessage& incoming) {
        TMessage message{incoming.message, std::intptr_t(incoming.client), std::intptr_t(incoming.lparam), 0};
        try {
            window_proc(message);
        } catch (const std::exception& error) {
            Application->handle_exception(error);
        }
    };
    dde_source_ = Application->add_wake_source(
        [this] {
            std::vector<int> fds = dde_server_.connection_fds();
            fds.push_back(dde_server_.fd());
            return fds;
        },
        [this, deliver] { dde_server_.poll(deliver); });
}

void TAppBuilder::stop_dde_server()
{
    if (dde_source_)
        Application->remove_wake_source(dde_source_);
    dde_source_ = 0;
}

} // namespace ksb
