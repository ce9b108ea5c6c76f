// The common file dialogs.
#pragma once

#include "ide/ocl/classes.h"

#include <functional>

namespace ocl {

// The title that an open dialog has unless it is given one.
inline constexpr const char* SOpenFileTitle = "Open";

class TOpenDialog : public TComponent {
public:
    explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}
    std::string_view class_name() const override { return "TOpenDialog"; }
    std::string file_name, filter, title, default_ext;
    std::vector<std::string> files;
    int filter_index = 1;
    int help_context = 0;
    bool allow_multi_select = false;
    // Shows the dialog; true when files were chosen.
    bool execute();
};

class TSaveDialog : public TOpenDialog {
public:
    explicit TSaveDialog(TComponent* owner) : TOpenDialog(owner) {}
    std::string_view class_name() const override { return "TSaveDialog"; }
};

class TPrinterSetupDialog : public TComponent {
public:
    explicit TPrinterSetupDialog(TComponent* owner) : TComponent(owner) {}
    std::string_view class_name() const override { return "TPrinterSetupDialog"; }
};

// Who answers a file dialog: a test, or, on a display and when none is set, the person through
// `run_file_dialog_on_screen`; headless and without one, the dialog is cancelled.
using FileDialogAnswerer = std::function<bool(TOpenDialog& dialog)>;
void set_file_dialog_answerer(FileDialogAnswerer answerer);
bool run_file_dialog_on_screen(TOpenDialog& dialog);

} // namespace ocl
