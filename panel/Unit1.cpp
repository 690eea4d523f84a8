// SPDX-License-Identifier: MIT
#include "panel/Unit1.h"

#include <cstdlib>
#include <string>

#include "library/MOZAVIN_I2C_USB.h"
#include "panel/forms/conversions.h"

namespace mozavin::panel {

// Turns the operator's clicks into calls of the adapter library and reports outcomes in the memo
// and the label. The constructor hands its handlers to the base form by name, then fetches the
// finished controls. The list handler stores the address in CircuitAddress, which later reads and
// writes use; both return early unless the library is open.
TForm1* Form1 = nullptr;

std::uint8_t AddressFromLists(int highIndex, int lowIndex) {
    // Indexes 4 and 14 give 4 * 16 + 14 = 78, which is 0x4E; the highest pair, 15 and 15, gives
    // 255 and still fits.
    return static_cast<std::uint8_t>(highIndex * 16 + lowIndex);
}

TForm1::TForm1()
    : TForm(Form1Description,
            {
                Publish("Button1Click", this, &TForm1::Button1Click),
                Publish("Button2Click", this, &TForm1::Button2Click),
                Publish("Button3Click", this, &TForm1::Button3Click),
                Publish("FormClose", this, &TForm1::FormClose),
                Publish("Button4Click", this, &TForm1::Button4Click),
                Publish("ListBox1Click", this, &TForm1::ListBox1Click),
            }),
      Button1(FindComponent<TButton>("Button1")),
      Button2(FindComponent<TButton>("Button2")),
      Button3(FindComponent<TButton>("Button3")),
      Memo1(FindComponent<TMemo>("Memo1")),
      Label1(FindComponent<TLabel>("Label1")),
      Button4(FindComponent<TButton>("Button4")),
      Edit1(FindComponent<TEdit>("Edit1")),
      Label2(FindComponent<TLabel>("Label2")),
      ListBox1(FindComponent<TListBox>("ListBox1")),
      ListBox2(FindComponent<TListBox>("ListBox2")),
      CircuitAddress(0x4E) {
    SetCaption("USB VERS I2C");
    // The lists show the address: "4" and "E".
    ListBox1->SetItemIndex(4);
    ListBox2->SetItemIndex(14);
    // A capture asked for goes to the library's file, line by line as the
    // session goes: the log says where, so that the operator can keep it.
    if (const char* capture = std::getenv("MOZAVIN_I2C_USB_CAPTURE"); capture != nullptr && *capture != '\0') {
        Memo1->AddLine(std::string("capture des \xE9" "changes : ") + capture);
    }
}

void TForm1::Button1Click(TObject*) {
    Memo1->AddLine(I2C_USB_Present() ? "carte pr\xE9sente" : "carte non pr\xE9sente");
}

void TForm1::Button2Click(TObject*) {
    Memo1->AddLine(I2C_USB_Open() ? "ouverture communication" : "non ouverture");
}

void TForm1::Button3Click(TObject*) {
    if (!I2C_USB_Opened()) return;
    Memo1->AddLine("Lecture d'un octet ...");
    // A read that fails may leave the buffer as it was: the label then shows 0.
    unsigned char buffer[1] = {0};
    I2C_USB_Read(CircuitAddress, 1, buffer, 0);
    Label1->SetCaption(NumberText(buffer[0]));
}

void TForm1::FormClose(TObject*, TCloseAction&) {
    if (I2C_USB_Opened()) I2C_USB_Close();
}

// Text that is no number writes 0, and the cast keeps the low 8 bits, so 300 becomes 44.
void TForm1::Button4Click(TObject*) {
    // The text is read before the library is asked anything.
    const auto value = static_cast<std::uint8_t>(StrToIntDef(Edit1->Text(), 0));
    if (!I2C_USB_Opened()) return;
    I2C_USB_ClearWriteBuffer();
    I2C_USB_FillBuffer(value);
    // A write that fails leaves no line in the memo.
    if (!I2C_USB_WriteWithBuffer(CircuitAddress)) return;
    Memo1->AddLine("Ecriture d'un octet ...");
    Memo1->AddLine(NumberText(value));
}

void TForm1::ListBox1Click(TObject*) {
    // Both lists are read, whichever of them was picked.
    CircuitAddress = AddressFromLists(ListBox1->ItemIndex(), ListBox2->ItemIndex());
}

}  // namespace mozavin::panel
