// The IDE controls package: dockable tool bars and panels, command buttons, pop-up actions and the floating host
// window that a bar lives in while it floats.
#pragma once

#include "ide/ocl/comctrls.h"
#include "ide/ocl/forms.h"

namespace ide::packages {

using namespace ocl;

class TDockToolBar : public TToolBar {
public:
    explicit TDockToolBar(TComponent* owner) : TToolBar(owner) { dockable = true; }
    std::string_view class_name() const override { return "TDockToolBar"; }
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
};

class TDockPanel : public TPanel {
public:
    explicit TDockPanel(TComponent* owner) : TPanel(owner) { dockable = true, bevel_outer = TBevelCut::bvNone; }
    std::string_view class_name() const override { return "TDockPanel"; }
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
};

// A tool button that can show its caption and drop a menu down.
class TCommandButton : public TToolButton {
public:
    explicit TCommandButton(TComponent* owner) : TToolButton(owner) {}
    std::string_view class_name() const override { return "TCommandButton"; }
};

// An action whose buttons carry a drop-down menu.
class TPopupAction : public TAction {
public:
    explicit TPopupAction(TComponent* owner) : TAction(owner) {}
    std::string_view class_name() const override { return "TPopupAction"; }
    TPopupMenu* dropdown_menu = nullptr;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void notification(TComponent* component) override;
};

// The window that holds a floating bar. Dragging it by its caption onto a dock site docks the bar there.
class TToolDockForm : public TForm {
public:
    explicit TToolDockForm(TComponent* owner);
    std::string_view class_name() const override { return "TToolDockForm"; }
    bool is_floating_host() const override { return true; }
    void host_event(const host::HostEvent& event) override;
    // Where a released floating bar asks to go: set by the main window.
    static std::function<bool(TControl* bar, TPoint screen)> dock_request;
};

// A drag object for a tool bar being docked.
class TToolDockObject : public TDragDockObject {
public:
    std::string_view class_name() const override { return "TToolDockObject"; }
};

void register_ide_controls();

} // namespace ide::packages
