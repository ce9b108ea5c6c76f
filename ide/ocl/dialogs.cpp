// File dialogs ask the answerer that the program or a test installed.
#include "ide/ocl/dialogs.h"

#include "ide/ocl/forms.h"

namespace ocl {

namespace {
FileDialogAnswerer file_answerer;
}

void set_file_dialog_answerer(FileDialogAnswerer answerer)
{
    file_answerer = std::move(answerer);
}

bool TOpenDialog::execute()
{
    files.clear();
    bool headless =
        !Application || !Application->host() || dynamic_cast<host::HeadlessScreen*>(Application->host()) != nullptr;
    bool chosen = file_answerer ? file_answerer(*this) : !headless && run_file_dialog_on_screen(*this);
    if (!chosen)
        return false;
    if (files.empty() && !file_name.empty())
        files.push_back(file_name);
    if (!files.empty())
        file_name = files.front();
    return !files.empty();
}

} // namespace ocl
