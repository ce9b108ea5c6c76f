// One run of the IDE program inside the test: its units started on a headless screen with settings in a scratch
// directory, the main window created and start-up finished. Ending the run closes the window as a user does,
// so that the next run starts from what this one saved.
#pragma once

#include "ide/app/UI/AppMain.h"
#include "ide/app/UI/Startup.h"
#include "ide/host/window_host.h"

#include <string>
#include <vector>

namespace ksb::test {

class SettingsDirectory {
public:
    SettingsDirectory();
    ~SettingsDirectory();
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct RunOptions {
    std::vector<std::string> arguments;
    ide::host::ScreenInfo screen{};
    std::string program = "ksb"; // its file name names the DDE service
};

class IdeRun {
public:
    explicit IdeRun(RunOptions options = {});
    ~IdeRun(); // ends without closing, when `close` did not run
    IdeRun(const IdeRun&) = delete;
    IdeRun& operator=(const IdeRun&) = delete;

    TAppBuilder& window() const { return *AppBuilder; }
    ide::host::HeadlessScreen& screen() const { return *screen_; }
    // Handles everything waiting, then lets the application idle once (actions update, the caption follows).
    void settle();
    // Asks the main window to close as a user does; true when it closed.
    bool close();
    // Ends the program without closing its window (nothing is saved) and starts it again with the same options.
    void restart();
    // An action of the main window by name.
    ocl::TCustomAction& action(std::string_view name) const;
    bool log_has(std::string_view prefix) const;

private:
    void start();
    RunOptions options_;
    ide::host::HeadlessScreen* screen_ = nullptr;
    bool finished_ = false;
};

} // namespace ksb::test
