// SPDX-License-Identifier: MIT
#include "panel/forms/forms.h"

#include <algorithm>
#include <limits>

#include "panel/forms/native_window.h"

namespace mozavin::panel {

// Builds a form from its description and answers its native window's close request. The
// constructor creates the window, then each control in focus order, binding click handlers by name
// as it goes and the close handler last. Derived forms can look up controls only after that, since
// the lookup searches the list filled there.
TApplication* Application = nullptr;

namespace {

// Focusable controls in focus order, then the labels as described.
std::vector<const ControlDescription*> CreationOrder(const FormDescription& description) {
    std::vector<const ControlDescription*> order;
    for (const auto& control : description.controls) order.push_back(&control);
    // NoTabStop is -1 and would sort first, so it counts as the largest int. Stability keeps
    // controls with equal keys, such as two labels, in the order described.
    std::stable_sort(order.begin(), order.end(), [](const ControlDescription* a, const ControlDescription* b) {
        const auto key = [](const ControlDescription* c) {
            return c->tabOrder == ControlDescription::NoTabStop ? std::numeric_limits<int>::max() : c->tabOrder;
        };
        return key(a) < key(b);
    });
    return order;
}

// The first method of that name decides: if it holds the other event type, the search ends with an
// exception.
template <class Event>
Event FindMethod(std::initializer_list<PublishedMethod> methods, std::string_view name) {
    for (const auto& published : methods) {
        if (published.name != name) continue;
        if (const auto* event = std::get_if<Event>(&published.method)) return *event;
        throw Exception("Method " + std::string(name) + " has the wrong parameters for its event");
    }
    throw Exception("Method " + std::string(name) + " not found");
}

}  // namespace

// window_ is declared first, so the window receives the form before components_ and onClose_
// exist. If a later step throws, members are destroyed in reverse order, controls still before the
// window.
TForm::TForm(const FormDescription& description, std::initializer_list<PublishedMethod> methods)
    : window_(CreateNativeWindow(description, *this)) {
    for (const auto* control : CreationOrder(description)) {
        components_.push_back(window_->CreateControl(*control));
        if (control->onClick.empty()) continue;
        const auto handler = FindMethod<TNotifyEvent>(methods, control->onClick);
        // OnClick belongs to the button and list classes, not to TControl, hence the casts.
        if (auto* button = dynamic_cast<TButton*>(components_.back().get())) {
            button->OnClick = handler;
        } else if (auto* list = dynamic_cast<TListBox*>(components_.back().get())) {
            list->OnClick = handler;
        } else {
            throw Exception("Control " + std::string(control->name) + " has no click event");
        }
    }
    if (!description.onClose.empty()) onClose_ = FindMethod<TCloseEvent>(methods, description.onClose);
}

TForm::~TForm() {
    // The controls go before the window that holds them.
    components_.clear();
}

void TForm::SetCaption(const std::string& caption) { window_->SetCaption(caption); }

void TForm::Show() { window_->Show(); }

// Without a handler, or with one that leaves the action alone, caHide stands and the window
// closes.
bool TForm::CloseQuery() {
    auto action = TCloseAction::caHide;
    if (onClose_) onClose_(this, action);
    return action != TCloseAction::caNone;
}

// Throws rather than returning null, so a null in FindComponent can only mean the wrong kind.
TControl* TForm::FindControl(std::string_view name) const {
    for (const auto& component : components_) {
        if (component->Name() == name) return component.get();
    }
    throw Exception("Control " + std::string(name) + " not found");
}

}  // namespace mozavin::panel
