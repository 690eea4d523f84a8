// SPDX-License-Identifier: MIT
// Unit1: the form TForm1, the panel's one window. The operator checks that
// the adapter is present, opens it, picks an I2C address with two lists of
// hexadecimal digits, writes one byte and reads one byte back; every outcome
// goes to the memo.
#pragma once

#include <cstdint>

#include "panel/forms/forms.h"

namespace mozavin::panel {

// Form1's window description (Unit1_dfm.cpp).
extern const FormDescription Form1Description;

class TForm1 : public TForm {
public:
    TButton* Button1;   // "presence"
    TButton* Button2;   // "ouverture"
    TButton* Button3;   // "Lecture"
    TMemo* Memo1;       // the log
    TLabel* Label1;     // the last byte read
    TButton* Button4;   // "Ecriture"
    TEdit* Edit1;       // the value to write
    TLabel* Label2;     // "adresse circuit"
    TListBox* ListBox1; // high hexadecimal digit of the address
    TListBox* ListBox2; // low hexadecimal digit of the address
    // The I2C address byte as the library takes it; bit 0 is the library's.
    std::uint8_t CircuitAddress;

    void Button1Click(TObject* Sender);
    void Button2Click(TObject* Sender);
    void Button3Click(TObject* Sender);
    void FormClose(TObject* Sender, TCloseAction& Action);
    void Button4Click(TObject* Sender);
    void ListBox1Click(TObject* Sender);

    TForm1();
};

extern TForm1* Form1;

// The address of the two lists' selected indexes, in 8 bits.
std::uint8_t AddressFromLists(int highIndex, int lowIndex);

}  // namespace mozavin::panel
