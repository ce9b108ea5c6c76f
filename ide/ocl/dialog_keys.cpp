// The keys of a dialog. Tab and Shift+Tab hand the keys on to the next or the previous control that takes them, in
// the order in which the controls were placed on the form; Enter presses the button that has the keys, or else the
// default button, and space presses the button that has the keys; Escape presses the cancel button, and a modal form
// without one ends with Cancel, as its close box ends it.
#include "ide/ocl/comctrls.h"
#include "ide/ocl/forms.h"

#include <algorithm>

namespace ocl {

namespace {

constexpr unsigned key_tab = 0x09, key_enter = 0x0D, key_escape = 0x1B, key_space = 0x20;

// The controls that Tab stops at, in their order on the form.
void collect_tab_stops(const TWinControl& parent, std::vector<TControl*>& found)
{
    for (TControl* control : parent.controls()) {
        if (!control->showing() || !control->enabled())
            continue;
        if (control->tab_stop())
            found.push_back(control);
        if (auto* inner = dynamic_cast<TWinControl*>(control))
            collect_tab_stops(*inner, found);
    }
}

std::vector<TButton*> buttons_of(const TCustomForm& form)
{
    std::vector<TControl*> stops;
    collect_tab_stops(form, stops);
    std::vector<TButton*> buttons;
    for (TControl* control : stops)
        if (auto* button = dynamic_cast<TButton*>(control))
            buttons.push_back(button);
    return buttons;
}

} // namespace

void TCustomForm::focus_control(TControl* control)
{
    if (control == active_control)
        return;
    if (active_control)
        active_control->invalidate();
    active_control = control;
    if (control)
        control->invalidate();
    // A default button shows whether Enter is its own: every button is drawn again.
    for (TButton* button : buttons_of(*this))
        button->invalidate();
}

bool TCustomForm::dialog_key(const host::HostEvent& event)
{
    if (event.key == key_tab) {
        std::vector<TControl*> stops;
        collect_tab_stops(*this, stops);
        if (stops.empty())
            return false;
        auto found = std::find(stops.begin(), stops.end(), active_control);
        int count = int(stops.size());
        int index = found == stops.end() ? (event.shift ? 0 : -1) : int(found - stops.begin());
        index = (index + (event.shift ? count - 1 : 1)) % count;
        focus_control(stops[std::size_t(index)]);
        return true;
    }
    auto* focused = dynamic_cast<TButton*>(active_control);
    if (focused && (event.key == key_enter || event.key == key_space)) {
        focused->click();
        return true;
    }
    std::vector<TButton*> buttons = buttons_of(*this);
    if (event.key == key_enter) {
        auto found = std::find_if(buttons.begin(), buttons.end(), [](TButton* button) { return button->is_default; });
        if (found == buttons.end())
            return false;
        (*found)->click();
        return true;
    }
    if (event.key == key_escape) {
        auto found = std::find_if(buttons.begin(), buttons.end(),
                                  [](TButton* button) { return button->cancel || button->modal_result == mrCancel; });
        if (found != buttons.end()) {
            (*found)->click();
            return true;
        }
        if (!modal_loop_)
            return false;
        modal_result = mrCancel;
        return true;
    }
    return false;
}

} // namespace ocl
