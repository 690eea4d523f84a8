// SPDX-License-Identifier: MIT
// The small toolkit the panel's form is written against: a form built from
// its window description, push buttons, memo, edit box, labels, list boxes,
// the application object and the toolkit's exception class. Each platform
// supplies the native side (native_window.h); the form logic never sees it.
// Every text is Windows-1252.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "panel/forms/form_description.h"

namespace mozavin::panel {

// The toolkit's exception class: what the application's exception display
// shows.
class Exception : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TObject {
public:
    virtual ~TObject() = default;
};

// What a form's close handler may do with the close: leave it at caHide
// (the form closes) or refuse it with caNone.
enum class TCloseAction { caNone, caHide };

using TNotifyEvent = std::function<void(TObject* Sender)>;
using TCloseEvent = std::function<void(TObject* Sender, TCloseAction& Action)>;

class TControl : public TObject {
public:
    explicit TControl(std::string_view name) : name_(name) {}
    const std::string& Name() const { return name_; }

private:
    std::string name_;
};

class TButton : public TControl {
public:
    using TControl::TControl;
    TNotifyEvent OnClick;  // run when the operator presses the button
};

class TMemo : public TControl {
public:
    using TControl::TControl;
    // Appends one line at the end of the text.
    virtual void AddLine(const std::string& line) = 0;
};

class TEdit : public TControl {
public:
    using TControl::TControl;
    virtual std::string Text() const = 0;
};

class TLabel : public TControl {
public:
    using TControl::TControl;
    virtual void SetCaption(const std::string& caption) = 0;
};

class TListBox : public TControl {
public:
    using TControl::TControl;
    // The selected item counted from 0, -1 when none.
    virtual int ItemIndex() const = 0;
    // Selects an item from code: runs no handler.
    virtual void SetItemIndex(int index) = 0;
    TNotifyEvent OnClick;  // run when the operator picks an item
};

class NativeWindow;

// A handler of the form that its window description names.
struct PublishedMethod {
    std::string_view name;
    std::variant<TNotifyEvent, TCloseEvent> method;
};

template <class Form>
PublishedMethod Publish(std::string_view name, Form* form, void (Form::*method)(TObject*)) {
    return {name, TNotifyEvent([form, method](TObject* sender) { (form->*method)(sender); })};
}

template <class Form>
PublishedMethod Publish(std::string_view name, Form* form, void (Form::*method)(TObject*, TCloseAction&)) {
    return {name, TCloseEvent([form, method](TObject* sender, TCloseAction& action) {
                (form->*method)(sender, action);
            })};
}

// A window with its controls, built from a window description. The
// controls' events are bound by name to the published methods; a name the
// description gives and the form does not publish is an Exception.
class TForm : public TObject {
public:
    TForm(const FormDescription& description, std::initializer_list<PublishedMethod> methods);
    ~TForm() override;
    TForm(const TForm&) = delete;
    TForm& operator=(const TForm&) = delete;

    void SetCaption(const std::string& caption);
    void Show();

    // Run by the native window when it is asked to close; the window closes
    // unless the close handler answers caNone.
    bool CloseQuery();

protected:
    // The control of the description named so, of the kind asked for.
    template <class Control>
    Control* FindComponent(std::string_view name) const {
        auto* control = dynamic_cast<Control*>(FindControl(name));
        if (control == nullptr) throw Exception("Control " + std::string(name) + " is not of the kind asked for");
        return control;
    }

private:
    TControl* FindControl(std::string_view name) const;

    std::unique_ptr<NativeWindow> window_;
    std::vector<std::unique_ptr<TControl>> components_;
    TCloseEvent onClose_;
};

struct NativeApplication;

// The application object: owns the forms; the first form created is the
// main window, and the message loop runs until it has closed. The program
// makes one, for as long as it runs; Application points to it meanwhile.
class TApplication {
public:
    TApplication();
    ~TApplication();
    TApplication(const TApplication&) = delete;
    TApplication& operator=(const TApplication&) = delete;

    void Initialize(int& argc, char** argv);

    template <class Form>
    void CreateForm(Form*& reference) {
        auto form = std::make_unique<Form>();
        reference = form.get();
        if (mainForm_ == nullptr) mainForm_ = form.get();
        forms_.push_back(std::move(form));
    }

    void Run();
    void ShowException(const Exception& exception);

private:
    // Declared first so that it outlives the forms.
    std::unique_ptr<NativeApplication> native_;
    std::vector<std::unique_ptr<TForm>> forms_;
    TForm* mainForm_ = nullptr;
};

extern TApplication* Application;

}  // namespace mozavin::panel
