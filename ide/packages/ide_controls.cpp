// The dockable controls and the floating host.
#include "ide/packages/ide_controls.h"

#include "ide/ocl/streams.h"

namespace ide::packages {

std::function<bool(TControl* bar, TPoint screen)> TToolDockForm::dock_request;

bool TDockToolBar::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "OnGetSiteInfo")
        on_get_site_info = reader.method<TGetSiteInfoEvent>(value);
    else if (property == "OnStartDock")
        on_start_dock = reader.method<TStartDockEvent>(value);
    else if (property == "OnEndDock")
        on_end_dock = reader.method<TEndDragEvent>(value);
    else
        return TToolBar::read_property(property, value, reader);
    return true;
}

bool TDockPanel::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "OnEndDock")
        on_end_dock = reader.method<TEndDragEvent>(value);
    else
        return TPanel::read_property(property, value, reader);
    return true;
}

bool TPopupAction::read_property(std::string_view property, const Value& value, TReader& reader)
{
    if (property == "DropdownMenu") {
        reader.add_fixup(
            [this](TComponent* found) {
                dropdown_menu = dynamic_cast<TPopupMenu*>(found);
                free_notification(found);
            },
            value.as_text());
        return true;
    }
    return TAction::read_property(property, value, reader);
}

void TPopupAction::notification(TComponent* component)
{
    TAction::notification(component);
    if (component == dropdown_menu)
        dropdown_menu = nullptr;
}

// Closing the window hides the bar that floats in it, as the Toolbars menu does.
TToolDockForm::TToolDockForm(TComponent* owner) : TForm(owner)
{
    border_style = TFormBorderStyle::bsToolWindow;
    takes_keys_when_shown = false;
    on_close = [this](TObject*, TCloseAction&) {
        for (TControl* bar : controls_)
            bar->set_visible(false);
    };
}

// A bar whose window was dragged by its caption and let go over a dock site docks there.
void TToolDockForm::host_event(const host::HostEvent& event)
{
    bool dragged = moving();
    TForm::host_event(event);
    if (event.kind != host::EventKind::mouse_up || !dragged || controls_.empty() || !dock_request)
        return;
    TPoint screen = screen_point(event);
    dock_request(controls_.front(), screen);
}

void register_ide_controls()
{
    register_class_of<TDockToolBar>("TDockToolBar");
    register_class_of<TDockPanel>("TDockPanel");
    register_class_of<TCommandButton>("TCommandButton");
    register_class_of<TPopupAction>("TPopupAction");
    register_class_of<TToolDockForm>("TToolDockForm");
    make_floating_host = [](TControl* control) -> TCustomForm* { return new TToolDockForm(control->owner()); };
}

} // namespace ide::packages
