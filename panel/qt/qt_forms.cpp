// SPDX-License-Identifier: MIT
// The forms on Qt 6 Widgets: each control a plain child widget at its pixel
// place (no layouts), the "Windows" style, button-face background, and the
// description's font where Qt can use it. Texts cross into Qt through the
// Windows-1252 conversion.
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QWidget>

#include "panel/forms/native_window.h"
#include "panel/forms/windows1252.h"

namespace mozavin::panel {

struct NativeApplication {
    std::unique_ptr<QApplication> application;
};

namespace {

QString ToQt(std::string_view text) {
    const auto utf16 = FromWindows1252(text);
    return QString::fromUtf16(utf16.data(), static_cast<qsizetype>(utf16.size()));
}

std::string FromQt(const QString& text) {
    return ToWindows1252(std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()),
                                             static_cast<std::size_t>(text.size())));
}

// Debian's fonts-wine keeps its fonts out of fontconfig's folders.
constexpr const char* WineFonts = "/usr/share/wine/fonts/";

bool HasFamily(const QString& family) {
    // fontconfig's "MS Sans Serif" from the .fon files is marked fixed-pitch,
    // and Qt then draws it as such: that one does not count.
    return QFontDatabase::families().contains(family) && !QFontDatabase::isFixedPitch(family);
}

bool FindOrLoadFamily(const QString& family, const char* wineFile) {
    if (HasFamily(family)) return true;
    const QString path = QString(WineFonts) + wineFile;
    return QFile::exists(path) && QFontDatabase::addApplicationFont(path) >= 0 && HasFamily(family);
}

// The description's font; else Tahoma, whose widths at 11 pixels come
// closest; else Qt's default family at the same height.
QFont FormFont(const FontDescription& description) {
    QFont font;
    if (FindOrLoadFamily(ToQt(description.name), "ms_sans_serif.ttf")) {
        font.setFamily(ToQt(description.name));
    } else if (FindOrLoadFamily("Tahoma", "tahoma.ttf")) {
        font.setFamily("Tahoma");
    }
    font.setPixelSize(description.height);
    font.setBold(false);
    font.setItalic(false);
    return font;
}

// A control over its Qt widget, a child of the window, which deletes it.
template <class Control, class QtWidget>
class QtControl : public Control {
public:
    QWidget* Widget() const { return widget_; }

protected:
    QtControl(const ControlDescription& description, QtWidget* widget) : Control(description.name), widget_(widget) {}
    QtWidget* const widget_;
};

class QtButton final : public QtControl<TButton, QPushButton> {
public:
    QtButton(QWidget* parent, const ControlDescription& description)
        : QtControl(description, new QPushButton(ToQt(description.text), parent)) {
        clicked_ = QObject::connect(widget_, &QPushButton::clicked, [this] {
            if (OnClick) OnClick(this);
        });
    }
    ~QtButton() override { QObject::disconnect(clicked_); }

private:
    QMetaObject::Connection clicked_;
};

class QtMemo final : public QtControl<TMemo, QPlainTextEdit> {
public:
    QtMemo(QWidget* parent, const ControlDescription& description)
        : QtControl(description, new QPlainTextEdit(ToQt(description.text), parent)) {
        // A memo without scroll bars that wraps at its width; Tab moves on.
        widget_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        widget_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        widget_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        widget_->setTabChangesFocus(true);
    }
    void AddLine(const std::string& line) override { widget_->appendPlainText(ToQt(line)); }
};

class QtEdit final : public QtControl<TEdit, QLineEdit> {
public:
    QtEdit(QWidget* parent, const ControlDescription& description)
        : QtControl(description, new QLineEdit(ToQt(description.text), parent)) {}
    std::string Text() const override { return FromQt(widget_->text()); }
};

class QtLabel final : public QtControl<TLabel, QLabel> {
public:
    QtLabel(QWidget* parent, const ControlDescription& description)
        : QtControl(description, new QLabel(ToQt(description.text), parent)) {
        widget_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }
    void SetCaption(const std::string& caption) override { widget_->setText(ToQt(caption)); }
};

class QtListBox final : public QtControl<TListBox, QListWidget> {
public:
    QtListBox(QWidget* parent, const ControlDescription& description)
        : QtControl(description, new QListWidget(parent)) {
        widget_->setSelectionMode(QAbstractItemView::SingleSelection);
        widget_->setUniformItemSizes(true);
        for (const auto item : description.items) {
            auto* entry = new QListWidgetItem(ToQt(item), widget_);
            entry->setSizeHint(QSize(0, description.itemHeight));
        }
        // Only the operator's picks reach the handler: SetItemIndex blocks it.
        picked_ = QObject::connect(widget_, &QListWidget::currentRowChanged, [this] {
            if (OnClick) OnClick(this);
        });
    }
    // The widget outlives this object a moment and may still signal.
    ~QtListBox() override { QObject::disconnect(picked_); }
    int ItemIndex() const override { return widget_->currentRow(); }
    void SetItemIndex(int index) override {
        const QSignalBlocker quiet(widget_);
        widget_->setCurrentRow(index);
    }

private:
    QMetaObject::Connection picked_;
};

class FormWidget final : public QWidget {
public:
    explicit FormWidget(TForm& form) : form_(form) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        if (form_.CloseQuery()) {
            event->accept();
        } else {
            event->ignore();
        }
    }

private:
    TForm& form_;
};

class QtWindow final : public NativeWindow {
public:
    QtWindow(const FormDescription& description, TForm& form) : widget_(std::make_unique<FormWidget>(form)) {
        widget_->setObjectName(ToQt(description.name));
        // The outer window's place; Qt's size is that of the client area.
        widget_->move(description.bounds.left, description.bounds.top);
        widget_->resize(description.clientWidth, description.clientHeight);
        widget_->setBackgroundRole(QPalette::Button);
        widget_->setAutoFillBackground(true);
        widget_->setFont(FormFont(description.font));
    }

    std::unique_ptr<TControl> CreateControl(const ControlDescription& description) override {
        auto [control, child] = Make(description);
        child->setObjectName(ToQt(description.name));
        child->setGeometry(description.bounds.left, description.bounds.top, description.bounds.width,
                           description.bounds.height);
        if (description.tabOrder == ControlDescription::NoTabStop) {
            child->setFocusPolicy(Qt::NoFocus);
        } else {
            // Created in focus order, so Qt's chain is the description's.
            if (lastFocusable_ != nullptr) QWidget::setTabOrder(lastFocusable_, child);
            lastFocusable_ = child;
        }
        return std::move(control);
    }

    void SetCaption(const std::string& caption) override { widget_->setWindowTitle(ToQt(caption)); }
    void Show() override { widget_->show(); }

private:
    template <class Control>
    std::pair<std::unique_ptr<TControl>, QWidget*> Wrap(const ControlDescription& description) {
        auto control = std::make_unique<Control>(widget_.get(), description);
        QWidget* child = control->Widget();
        return {std::move(control), child};
    }

    std::pair<std::unique_ptr<TControl>, QWidget*> Make(const ControlDescription& description) {
        switch (description.kind) {
            case ControlKind::Button: return Wrap<QtButton>(description);
            case ControlKind::Memo: return Wrap<QtMemo>(description);
            case ControlKind::Edit: return Wrap<QtEdit>(description);
            case ControlKind::Label: return Wrap<QtLabel>(description);
            case ControlKind::ListBox: return Wrap<QtListBox>(description);
        }
        throw Exception("Unknown control kind for " + std::string(description.name));
    }

    std::unique_ptr<FormWidget> widget_;
    QWidget* lastFocusable_ = nullptr;
};

}  // namespace

std::unique_ptr<NativeWindow> CreateNativeWindow(const FormDescription& description, TForm& form) {
    return std::make_unique<QtWindow>(description, form);
}

TApplication::TApplication() : native_(std::make_unique<NativeApplication>()) { Application = this; }

TApplication::~TApplication() {
    forms_.clear();
    Application = nullptr;
}

void TApplication::Initialize(int& argc, char** argv) {
    native_->application = std::make_unique<QApplication>(argc, argv);
    QApplication::setStyle("Windows");
    QApplication::setApplicationName("I2CPanel");
}

void TApplication::Run() {
    if (mainForm_ == nullptr) return;
    mainForm_->Show();
    // Ends when the last window, the main form, has closed.
    QApplication::exec();
}

void TApplication::ShowException(const Exception& exception) {
    QMessageBox::critical(nullptr, QApplication::applicationName(), ToQt(exception.what()));
}

}  // namespace mozavin::panel
