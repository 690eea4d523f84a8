// SPDX-License-Identifier: MIT
// The forms on native Win32 controls through the "A" API, which takes the
// panel's Windows-1252 texts as they are: BUTTON, EDIT (with ES_MULTILINE
// for the memo), LISTBOX and STATIC children of one overlapping window with
// the system's default frame.
#include <windows.h>

#include <string>
#include <string_view>
#include <vector>

#include "panel/forms/native_window.h"

namespace mozavin::panel {

// The message loop keeps no state of its own.
struct NativeApplication {};

namespace {

class Win32Control {
public:
    virtual ~Win32Control() = default;
    // A notification the control sent its parent (WM_COMMAND).
    virtual void Command(WORD) {}
};

std::string WindowText(HWND window) {
    std::string text(static_cast<std::size_t>(GetWindowTextLengthA(window)) + 1, '\0');
    text.resize(static_cast<std::size_t>(GetWindowTextA(window, text.data(), static_cast<int>(text.size()))));
    return text;
}

class Win32Button final : public TButton, public Win32Control {
public:
    Win32Button(std::string_view name, HWND window) : TButton(name), window_(window) {}
    void Command(WORD code) override {
        if (code == BN_CLICKED && OnClick) OnClick(this);
    }

private:
    HWND window_;
};

class Win32Memo final : public TMemo, public Win32Control {
public:
    Win32Memo(std::string_view name, HWND window) : TMemo(name), window_(window) {
        // The log keeps every line: past the default limit of about 30,000
        // characters the control would drop appended text without a sign.
        SendMessageA(window_, EM_SETLIMITTEXT, 0, 0);
    }
    void AddLine(const std::string& line) override {
        const auto end = static_cast<WPARAM>(GetWindowTextLengthA(window_));
        SendMessageA(window_, EM_SETSEL, end, static_cast<LPARAM>(end));
        const std::string text = line + "\r\n";
        SendMessageA(window_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    }

private:
    HWND window_;
};

class Win32Edit final : public TEdit, public Win32Control {
public:
    Win32Edit(std::string_view name, HWND window) : TEdit(name), window_(window) {}
    std::string Text() const override { return WindowText(window_); }

private:
    HWND window_;
};

class Win32Label final : public TLabel, public Win32Control {
public:
    Win32Label(std::string_view name, HWND window) : TLabel(name), window_(window) {}
    void SetCaption(const std::string& caption) override { SetWindowTextA(window_, caption.c_str()); }

private:
    HWND window_;
};

class Win32ListBox final : public TListBox, public Win32Control {
public:
    Win32ListBox(std::string_view name, HWND window) : TListBox(name), window_(window) {}
    int ItemIndex() const override { return static_cast<int>(SendMessageA(window_, LB_GETCURSEL, 0, 0)); }
    // LB_SETCURSEL sends no LBN_SELCHANGE, so no handler runs.
    void SetItemIndex(int index) override { SendMessageA(window_, LB_SETCURSEL, static_cast<WPARAM>(index), 0); }
    void Command(WORD code) override {
        if (code == LBN_SELCHANGE && OnClick) OnClick(this);
    }

private:
    HWND window_;
};

struct Style {
    const char* className;
    DWORD style;
    DWORD extendedStyle;
};

Style StyleOf(ControlKind kind) {
    switch (kind) {
        case ControlKind::Button: return {"BUTTON", BS_PUSHBUTTON, 0};
        case ControlKind::Memo: return {"EDIT", ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN, WS_EX_CLIENTEDGE};
        case ControlKind::Edit: return {"EDIT", ES_AUTOHSCROLL, WS_EX_CLIENTEDGE};
        case ControlKind::Label: return {"STATIC", SS_LEFTNOWORDWRAP | SS_NOPREFIX, 0};
        case ControlKind::ListBox:
            return {"LISTBOX", LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL, WS_EX_CLIENTEDGE};
    }
    throw Exception("Unknown control kind");
}

// The form's font where the system lacks it. A new Wine prefix has no
// "MS Sans Serif" and gives a wider face in its place, in which the labels
// no longer fit the places the form gives them; Windows has the face
// always. The program carries the face's file beside it (Windows' own name
// for it) and adds it for itself alone.
struct FontFile {
    std::string_view face;
    const wchar_t* file;
};
constexpr FontFile FontFiles[] = {{"MS Sans Serif", L"sserife.fon"}};

int CALLBACK NoteFace(const LOGFONTA*, const TEXTMETRICA*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

// A face the system has by that name, not one it would substitute.
bool HasFace(std::string_view face) {
    LOGFONTA wanted = {};
    wanted.lfCharSet = DEFAULT_CHARSET;
    face.copy(wanted.lfFaceName, sizeof wanted.lfFaceName - 1);
    bool found = false;
    const HDC screen = GetDC(nullptr);
    EnumFontFamiliesExA(screen, &wanted, NoteFace, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, screen);
    return found;
}

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length;
    while ((length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    return path.substr(0, path.find_last_of(L'\\') + 1);
}

// Before the first font of the face is made: the system keeps the face it
// chose for a font description.
void ProvideFace(std::string_view face) {
    for (const auto& font : FontFiles) {
        if (font.face != face || HasFace(face)) continue;
        // Without the file the system's substitute serves.
        AddFontResourceExW((ProgramFolder() + font.file).c_str(), FR_PRIVATE, nullptr);
    }
}

LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Past IDOK and IDCANCEL, which the dialog manager sends for keys (Enter,
// Escape, Ctrl+Break) and which no control of the form answers.
constexpr int FirstControlId = 100;

class Win32Window final : public NativeWindow {
public:
    Win32Window(const FormDescription& description, TForm& form) : form_(form) {
        const HINSTANCE instance = GetModuleHandleA(nullptr);
        const std::string className(description.className);
        WNDCLASSEXA windowClass = {};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = FormProcedure;
        windowClass.hInstance = instance;
        windowClass.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
        windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
        windowClass.lpszClassName = className.c_str();
        // A second form of the class finds it registered.
        if (RegisterClassExA(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
            throw Exception("Cannot register the window class " + className);
        }
        const auto& font = description.font;
        ProvideFace(font.name);
        font_ = CreateFontA(-font.height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                            OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                            std::string(font.name).c_str());
        const auto& bounds = description.bounds;
        window_ = CreateWindowExA(0, className.c_str(), "", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, bounds.left,
                                  bounds.top, bounds.width, bounds.height, nullptr, nullptr, instance, this);
        if (window_ == nullptr) throw Exception("Cannot create the window " + std::string(description.name));
        SendMessageA(window_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    }

    ~Win32Window() override {
        if (window_ != nullptr) DestroyWindow(window_);
        DeleteObject(font_);
    }

    std::unique_ptr<TControl> CreateControl(const ControlDescription& description) override {
        const auto style = StyleOf(description.kind);
        const bool focusable = description.tabOrder != ControlDescription::NoTabStop;
        const auto& b = description.bounds;
        // Made in focus order, so the window order is the focus order.
        const auto id = FirstControlId + static_cast<int>(controls_.size());
        HWND child = CreateWindowExA(style.extendedStyle, style.className, std::string(description.text).c_str(),
                                     WS_CHILD | WS_VISIBLE | style.style | (focusable ? WS_TABSTOP : 0), b.left,
                                     b.top, b.width, b.height, window_, reinterpret_cast<HMENU>(INT_PTR{id}),
                                     GetModuleHandleA(nullptr), nullptr);
        if (child == nullptr) throw Exception("Cannot create the control " + std::string(description.name));
        if (focusable && focus_ == nullptr) focus_ = child;
        SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
        for (const auto item : description.items) {
            SendMessageA(child, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(std::string(item).c_str()));
        }
        if (description.itemHeight > 0) SendMessageA(child, LB_SETITEMHEIGHT, 0, description.itemHeight);

        std::unique_ptr<TControl> control;
        Win32Control* native = nullptr;
        auto make = [&](auto made) {
            native = made.get();
            control = std::move(made);
        };
        switch (description.kind) {
            case ControlKind::Button: make(std::make_unique<Win32Button>(description.name, child)); break;
            case ControlKind::Memo: make(std::make_unique<Win32Memo>(description.name, child)); break;
            case ControlKind::Edit: make(std::make_unique<Win32Edit>(description.name, child)); break;
            case ControlKind::Label: make(std::make_unique<Win32Label>(description.name, child)); break;
            case ControlKind::ListBox: make(std::make_unique<Win32ListBox>(description.name, child)); break;
        }
        controls_.push_back(native);
        return control;
    }

    void SetCaption(const std::string& caption) override { SetWindowTextA(window_, caption.c_str()); }

    void Show() override {
        ShowWindow(window_, SW_SHOWNORMAL);
        UpdateWindow(window_);
    }

    LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case WM_COMMAND: {
                const auto index = static_cast<std::size_t>(LOWORD(wParam)) - FirstControlId;
                if (lParam != 0 && index < controls_.size()) controls_[index]->Command(HIWORD(wParam));
                return 0;
            }
            case WM_NEXTDLGCTL:
                // From the memo, which takes Tab and Shift+Tab itself.
                MoveFocus(wParam, lParam);
                return 0;
            // Like a dialog, the window hands the focus on to a control: the
            // one that had it when the window was last active, else the
            // first of the focus order.
            case WM_ACTIVATE:
                if (LOWORD(wParam) == WA_INACTIVE) SaveFocus();
                break;  // activated, the window takes the focus itself
            case WM_SETFOCUS:
                RestoreFocus();
                return 0;
            case WM_SIZE:
                // No control can take the focus while the window is
                // minimised: the window may still hold it when restored.
                if (wParam != SIZE_MINIMIZED && GetFocus() == window_) RestoreFocus();
                break;
            case WM_CLOSE:
                if (form_.CloseQuery()) {
                    DestroyWindow(window_);
                }
                return 0;
            case WM_DESTROY:
                // The controls go with the window; the form's objects no longer
                // reach them.
                controls_.clear();
                window_ = nullptr;
                PostQuitMessage(0);
                return 0;
        }
        return DefWindowProcA(window_, message, wParam, lParam);
    }

    void Attach(HWND window) { window_ = window; }

private:
    void SaveFocus() {
        const HWND focus = GetFocus();
        if (focus != nullptr && IsChild(window_, focus)) focus_ = focus;
    }

    void RestoreFocus() {
        if (focus_ != nullptr) SetFocus(focus_);
    }

    // WM_NEXTDLGCTL: wParam is the control when lParam is not zero, else
    // it asks for the previous control (not zero) or the next one (zero).
    void MoveFocus(WPARAM wParam, LPARAM lParam) {
        const HWND next = LOWORD(lParam) != 0 ? reinterpret_cast<HWND>(wParam)
                                              : GetNextDlgTabItem(window_, GetFocus(), wParam != 0);
        if (next != nullptr) SetFocus(next);
    }

    TForm& form_;
    HWND window_ = nullptr;
    HFONT font_ = nullptr;
    HWND focus_ = nullptr;  // the control that takes the focus from the window
    std::vector<Win32Control*> controls_;  // by control id - FirstControlId
};

LRESULT CALLBACK FormProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTA*>(lParam);
        auto* form = static_cast<Win32Window*>(create->lpCreateParams);
        SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        form->Attach(window);
    }
    auto* form = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    if (form == nullptr) return DefWindowProcA(window, message, wParam, lParam);
    return form->Handle(message, wParam, lParam);
}

}  // namespace

std::unique_ptr<NativeWindow> CreateNativeWindow(const FormDescription& description, TForm& form) {
    return std::make_unique<Win32Window>(description, form);
}

TApplication::TApplication() : native_(std::make_unique<NativeApplication>()) { Application = this; }

TApplication::~TApplication() {
    forms_.clear();
    Application = nullptr;
}

void TApplication::Initialize(int&, char**) {}

namespace {

// The form has no default or cancel button, so Enter and Escape do nothing
// unless the focused control takes the key itself (Enter in the memo starts
// a new line). The dialog manager would click the focused button for Enter
// and send IDOK or IDCANCEL; a multi-line edit would close the window for
// Escape.
bool IsIgnoredKey(const MSG& message) {
    if (message.message != WM_KEYDOWN) return false;
    if (message.wParam == VK_ESCAPE) return true;
    if (message.wParam != VK_RETURN) return false;
    const auto code = SendMessageA(message.hwnd, WM_GETDLGCODE, message.wParam, reinterpret_cast<LPARAM>(&message));
    return (code & DLGC_WANTALLKEYS) == 0;
}

}  // namespace

void TApplication::Run() {
    if (mainForm_ == nullptr) return;
    mainForm_->Show();
    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0) > 0) {
        if (IsIgnoredKey(message)) continue;
        // Tab and the arrow keys move the focus between the controls.
        const HWND top = GetAncestor(message.hwnd, GA_ROOT);
        if (top != nullptr && IsDialogMessageA(top, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

void TApplication::ShowException(const Exception& exception) {
    MessageBoxA(nullptr, exception.what(), "I2CPanel", MB_OK | MB_ICONERROR);
}

}  // namespace mozavin::panel
