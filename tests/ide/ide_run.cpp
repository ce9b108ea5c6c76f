// The test run of the IDE program.
#include "ide_run.h"

#include "platform/registry.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace ksb::test {

namespace {
int next_directory = 0;
}

SettingsDirectory::SettingsDirectory()
{
    path_ = (std::filesystem::temp_directory_path() /
             ("ksb-test-" + std::to_string(getpid()) + "-" + std::to_string(++next_directory)))
                .string();
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
    qz::platform::set_registry_directory(path_);
}

SettingsDirectory::~SettingsDirectory()
{
    qz::platform::set_registry_directory("");
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

IdeRun::IdeRun(RunOptions options) : options_(std::move(options))
{
    start();
}

void IdeRun::restart()
{
    if (!finished_)
        FinalizeUnits();
    finished_ = false;
    start();
}

void IdeRun::start()
{
    auto host = ide::host::make_headless_host(options_.screen);
    screen_ = dynamic_cast<ide::host::HeadlessScreen*>(host.get());
    ShowHeapFigures = false;
    InitializeUnits(options_.program, options_.arguments, std::move(host));
    ocl::set_message_box_answerer(nullptr);
    ocl::record_message_boxes(true);
    ocl::clear_shown_message_boxes();
    ProgramMain(false);
    for (int turn = 0; turn < 100 && AppBuilder && !AppBuilder->startup_completed; ++turn)
        ocl::Application->handle_message(false);
    settle();
}

IdeRun::~IdeRun()
{
    if (!finished_)
        FinalizeUnits();
    ide::packages::set_dialog_answerer(nullptr);
    ocl::set_message_box_answerer(nullptr);
    ocl::set_file_dialog_answerer(nullptr);
}

void IdeRun::settle()
{
    ocl::Application->process_messages();
    ocl::Application->idle();
    ocl::Application->process_messages();
}

bool IdeRun::close()
{
    AppBuilder->close();
    if (!ocl::Application->terminated())
        return false;
    FinalizeUnits();
    finished_ = true;
    return true;
}

ocl::TCustomAction& IdeRun::action(std::string_view name) const
{
    ocl::TCustomAction* found = AppBuilder->FindAction(name);
    if (!found)
        throw std::runtime_error("no action " + std::string(name));
    return *found;
}

bool IdeRun::log_has(std::string_view prefix) const
{
    return ide::packages::find_call(prefix) >= 0;
}

} // namespace ksb::test
