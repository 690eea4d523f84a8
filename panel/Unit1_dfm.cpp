// SPDX-License-Identifier: MIT
// Form1's window description, as its form file holds it.
#include <array>
#include <string_view>

#include "panel/Unit1.h"

namespace mozavin::panel {
namespace {

// Constant tables that the base form's constructor walks to create the controls and bind their
// handlers. The link is by text: handler names must match those TForm1 publishes and control names
// those it looks up, or construction throws. A digit's position in the item table is its value, so
// reordering the items would change the address computed from the lists. Both lists name the same
// handler, and the labels, having no focus order, are created last.
constexpr std::array<std::string_view, 16> HexDigits = {"0", "1", "2", "3", "4", "5", "6", "7",
                                                        "8", "9", "A", "B", "C", "D", "E", "F"};

// In the order of TForm1's fields.
constexpr std::array<ControlDescription, 10> Form1Controls = {{
    {.name = "Button1", .kind = ControlKind::Button, .bounds = {32, 56, 65, 33}, .text = "presence",
     .tabOrder = 0, .onClick = "Button1Click"},
    {.name = "Button2", .kind = ControlKind::Button, .bounds = {128, 56, 73, 33}, .text = "ouverture",
     .tabOrder = 1, .onClick = "Button2Click"},
    {.name = "Button3", .kind = ControlKind::Button, .bounds = {328, 56, 57, 33}, .text = "Lecture",
     .tabOrder = 2, .onClick = "Button3Click"},
    {.name = "Memo1", .kind = ControlKind::Memo, .bounds = {40, 120, 113, 97}, .text = "", .tabOrder = 3},
    {.name = "Label1", .kind = ControlKind::Label, .bounds = {336, 128, 32, 13}, .text = "Label1"},
    {.name = "Button4", .kind = ControlKind::Button, .bounds = {424, 112, 73, 33}, .text = "Ecriture",
     .tabOrder = 4, .onClick = "Button4Click"},
    {.name = "Edit1", .kind = ControlKind::Edit, .bounds = {424, 56, 65, 21}, .text = "Edit1", .tabOrder = 5},
    {.name = "Label2", .kind = ControlKind::Label, .bounds = {232, 56, 68, 13}, .text = "adresse circuit"},
    {.name = "ListBox1", .kind = ControlKind::ListBox, .bounds = {232, 80, 33, 41}, .text = "",
     .items = HexDigits, .itemHeight = 13, .tabOrder = 6, .onClick = "ListBox1Click"},
    {.name = "ListBox2", .kind = ControlKind::ListBox, .bounds = {264, 80, 33, 41}, .text = "",
     .items = HexDigits, .itemHeight = 13, .tabOrder = 7, .onClick = "ListBox1Click"},
}};

}  // namespace

// The declaration in Unit1.h gives this const object external linkage; without it the name would
// stay private to this unit. The client size follows from the bounds: 544 - 2 * 4 = 536 wide and
// 375 - 2 * 4 - 19 = 348 high. The controls are a view of the static table above, not a copy.
const FormDescription Form1Description = {
    .name = "Form1",
    .className = "TForm1",
    .bounds = {222, 146, 544, 375},
    // Inside the classic frame: 4-pixel sizing borders and a 19-pixel caption.
    .clientWidth = 536,
    .clientHeight = 348,
    .font = {.name = "MS Sans Serif", .height = 11, .points = 8},
    .onClose = "FormClose",
    .controls = Form1Controls,
};

}  // namespace mozavin::panel
