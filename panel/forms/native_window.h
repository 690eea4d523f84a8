// SPDX-License-Identifier: MIT
// What each toolkit layer gives the forms: a native window for a form's
// description and the native controls inside it. CreateNativeWindow is
// defined once per toolkit (panel/qt, panel/win32, and the tests' recording
// toolkit); the two real toolkits also define TApplication's members. The
// global Application is panel/forms/forms.cpp's.
#pragma once

#include <memory>
#include <string>

#include "panel/forms/forms.h"

namespace mozavin::panel {

class NativeWindow {
public:
    virtual ~NativeWindow() = default;
    // Makes the control as a child of the window. The form asks for the
    // focusable controls in focus order, then for the labels.
    virtual std::unique_ptr<TControl> CreateControl(const ControlDescription& control) = 0;
    virtual void SetCaption(const std::string& caption) = 0;
    virtual void Show() = 0;
};

// The window of the description, not yet shown. When it is asked to close
// it calls form.CloseQuery() and closes only if that returns true.
std::unique_ptr<NativeWindow> CreateNativeWindow(const FormDescription& description, TForm& form);

}  // namespace mozavin::panel
