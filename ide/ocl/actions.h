// Actions: a command with its caption, image and state, shown by any number of menu items and buttons. An action's
// update event sets its state when the application is idle; executing it runs its execute event.
#pragma once

#include "ide/ocl/classes.h"

#include <vector>

namespace ocl {

class TActionList;
class TImageList;

class TBasicAction : public TComponent {
public:
    explicit TBasicAction(TComponent* owner) : TComponent(owner) {}
    ~TBasicAction() override;
    std::string_view class_name() const override { return "TBasicAction"; }

    TNotifyEvent on_execute, on_update;
    // Runs the execute event; false when the action has none (or is disabled).
    virtual bool execute();
    // Runs the update event; false when it has none.
    virtual bool update();

    void register_client(class TControlLink* client);
    void unregister_client(TControlLink* client);
    void changed();

    bool read_property(std::string_view property, const Value& value, TReader& reader) override;

private:
    std::vector<TControlLink*> clients_;
};

// Something that shows an action: told when the action's state changes.
class TControlLink {
public:
    virtual ~TControlLink() = default;
    virtual void action_changed() = 0;
};

// Moves a client from the action it showed to another; `holder` is told when the new action goes.
void link_action(TControlLink* client, TComponent* holder, TBasicAction*& current, TBasicAction* action);

class TCustomAction : public TBasicAction {
public:
    explicit TCustomAction(TComponent* owner) : TBasicAction(owner) {}
    ~TCustomAction() override;
    std::string_view class_name() const override { return "TCustomAction"; }

    const std::string& caption() const { return caption_; }
    void set_caption(const std::string& caption);
    bool enabled() const { return enabled_; }
    void set_enabled(bool enabled);
    bool checked() const { return checked_; }
    void set_checked(bool checked);
    bool visible() const { return visible_; }
    void set_visible(bool visible);
    std::string category, hint;
    int help_context = 0;
    int image_index = -1;
    unsigned short_cut = 0;

    TActionList* action_list() const { return action_list_; }
    void set_action_list(TActionList* list);
    bool execute() override;

    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void write_properties(TWriter& writer) const override;

private:
    std::string caption_;
    bool enabled_ = true, checked_ = false, visible_ = true;
    TActionList* action_list_ = nullptr;
    friend class TActionList;
};

class TAction : public TCustomAction {
public:
    explicit TAction(TComponent* owner) : TCustomAction(owner) {}
    std::string_view class_name() const override { return "TAction"; }
};

class TActionList : public TComponent {
public:
    explicit TActionList(TComponent* owner) : TComponent(owner) {}
    ~TActionList() override;
    std::string_view class_name() const override { return "TActionList"; }

    const std::vector<TCustomAction*>& actions() const { return actions_; }
    int action_count() const { return int(actions_.size()); }
    void add(TCustomAction* action);
    void remove(TCustomAction* action);
    // Lets every action update its state.
    void update_actions();
    TComponent* images = nullptr; // the image list

    std::vector<TComponent*> stored_children() const override;
    void read_child(TComponent* child) override;
    bool read_property(std::string_view property, const Value& value, TReader& reader) override;
    void notification(TComponent* component) override;

private:
    std::vector<TCustomAction*> actions_;
};

// Removes the hot-key marker "&" (and "&&" becomes "&").
std::string strip_hot_key(std::string_view caption);
// The access letter that "&" marks, upper-cased; 0 when there is none.
char hot_key_of(std::string_view caption);
// Where the access letter stands in the caption without its markers; -1 when there is none.
int hot_key_position(std::string_view caption);
// A shortcut (a virtual key with the shift, control and alt flags) as a menu shows it: "F9", "Ctrl+S",
// "Shift+Ctrl+F9"; empty for none.
std::string short_cut_to_text(unsigned short_cut);

} // namespace ocl
