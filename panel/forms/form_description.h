// SPDX-License-Identifier: MIT
// The window description of a form, as a form file holds it: places, sizes,
// texts, items, focus order, font and the names of the handlers. Written once
// per form and read by every toolkit layer.
#pragma once

#include <span>
#include <string_view>

namespace mozavin::panel {

enum class ControlKind { Button, Memo, Edit, Label, ListBox };

// Pixels at 96 pixels per inch.
struct Bounds {
    int left;
    int top;
    int width;
    int height;
};

struct FontDescription {
    std::string_view name;
    int height;  // character height in pixels, internal leading excluded
    int points;
};

struct ControlDescription {
    std::string_view name;
    ControlKind kind;
    Bounds bounds;  // from the top-left corner of the form's client area
    std::string_view text;  // caption or text, Windows-1252
    std::span<const std::string_view> items = {};
    int itemHeight = 0;
    int tabOrder = NoTabStop;
    std::string_view onClick = {};  // a published method of the form, or empty

    static constexpr int NoTabStop = -1;
};

struct FormDescription {
    std::string_view name;
    std::string_view className;
    Bounds bounds;     // the outer window, from the top-left corner of the screen
    int clientWidth;   // the client area inside the frame the form was drawn in
    int clientHeight;
    FontDescription font;
    std::string_view onClose;  // a published method of the form, or empty
    std::span<const ControlDescription> controls;  // in declaration order
};

}  // namespace mozavin::panel
