// SPDX-License-Identifier: MIT
{ MOZAVIN_I2C_USB: I2C transfers through the USB HID adapter 0451:3411.

  The twelve exports of the library, declared for Delphi, C++Builder's
  Pascal units and Free Pascal. Add this unit to the uses clause; the
  program then loads MOZAVIN_I2C_USB.dll (Windows) or libMOZAVIN_I2C_USB.so
  (Linux) when it starts.

  Conventions of every export:
  - Results are one byte: the Boolean results are 0 (False) or 1 (True).
  - An I2C address byte is passed as it travels on the bus: the 7-bit chip
    address in bits 7 to 1 ($A0 for the chip $50). The library sets bit 0.
  - Data is an open array: the library receives a pointer to its first byte
    and its last index, High(Data). A write whose Count exceeds Length(Data)
    sends nothing and returns False; a read trusts Count, so Data must have
    room for Count bytes.
  - One report exchange carries at most 6 data bytes; longer transfers are
    cut into pieces of 6. The first failing piece ends the transfer.
  - The library keeps one connection per process and has no lock: call it
    from one thread at a time.
  - After a False result of I2C_USB_Present, I2C_USB_Open, a transfer or a
    buffered transfer, GetLastError (Windows) gives the cause: 31 the chip
    did not acknowledge, 121 no answer in time, 1167 no adapter or
    unplugged, 170 held by another program, 21 not open, 87 bad arguments
    (the header MOZAVIN_I2C_USB.h has the whole table, and errno's codes
    for Linux).

  Calling convention: stdcall, the exports' convention on 32-bit Windows. A
  stdcall declaration passes an open array as the pair (pointer, High) that
  the exports take. On 64-bit targets stdcall names the platform's one C
  convention, so the same declarations hold there (tested with Free Pascal
  on x86_64 Linux, where cdecl would pass no High). There are none for
  32-bit x86 outside Windows, where the library is cdecl. }
unit MOZAVIN_I2C_USB;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

{$IF DEFINED(CPU386) AND NOT DEFINED(MSWINDOWS)}
  {$MESSAGE ERROR 'MOZAVIN_I2C_USB: no declarations for 32-bit x86 outside Windows'}
{$IFEND}

const
{$IFDEF MSWINDOWS}
  I2CUsbLibrary = 'MOZAVIN_I2C_USB.dll';
{$ELSE}
  I2CUsbLibrary = 'MOZAVIN_I2C_USB';
{$ENDIF}

{ Looks for the adapter among the HID devices present and remembers the path
  of the last one enumerated; True if one was found. }
function I2C_USB_Present: Boolean; stdcall;
{ Closes any open connection, looks for the adapter afresh and opens it;
  True when the connection is open. Problems are shown in a message box. }
function I2C_USB_Open: Boolean; stdcall;
{ Closes the connection if one is open. }
procedure I2C_USB_Close; stdcall;
{ True while a connection is open (it does not notice an unplugged adapter). }
function I2C_USB_Opened: Boolean; stdcall;
{ Writes the first Count bytes of Data to the chip at Address. }
function I2C_USB_Write(Address, Count: Byte; const Data: array of Byte): Boolean; stdcall;
{ Reads Count bytes from the chip at Address into the first bytes of Data,
  which must hold at least Count bytes. After a failure the pieces done stay
  in Data. }
function I2C_USB_Read(Address, Count: Byte; var Data: array of Byte): Boolean; stdcall;
{ Appends one byte to the 129-byte write buffer (bytes past the 129th are
  dropped). }
procedure I2C_USB_FillBuffer(Value: Byte); stdcall;
{ Writes the bytes staged in the write buffer to Address; they stay staged. }
function I2C_USB_WriteWithBuffer(Address: Byte): Boolean; stdcall;
{ Reads Count bytes (at most 129) from Address into the read buffer. }
function I2C_USB_ReadWithBuffer(Address, Count: Byte): Boolean; stdcall;
{ The byte of the read buffer at the read position; advances the position. }
function I2C_USB_GetBuffer: Byte; stdcall;
{ Empties the write buffer. }
procedure I2C_USB_ClearWriteBuffer; stdcall;
{ Rewinds the read position to the first byte of the read buffer. }
procedure I2C_USB_ClearReadPointer; stdcall;

implementation

function I2C_USB_Present; external I2CUsbLibrary name 'I2C_USB_Present';
function I2C_USB_Open; external I2CUsbLibrary name 'I2C_USB_Open';
procedure I2C_USB_Close; external I2CUsbLibrary name 'I2C_USB_Close';
function I2C_USB_Opened; external I2CUsbLibrary name 'I2C_USB_Opened';
function I2C_USB_Write; external I2CUsbLibrary name 'I2C_USB_Write';
function I2C_USB_Read; external I2CUsbLibrary name 'I2C_USB_Read';
procedure I2C_USB_FillBuffer; external I2CUsbLibrary name 'I2C_USB_FillBuffer';
function I2C_USB_WriteWithBuffer; external I2CUsbLibrary name 'I2C_USB_WriteWithBuffer';
function I2C_USB_ReadWithBuffer; external I2CUsbLibrary name 'I2C_USB_ReadWithBuffer';
function I2C_USB_GetBuffer; external I2CUsbLibrary name 'I2C_USB_GetBuffer';
procedure I2C_USB_ClearWriteBuffer; external I2CUsbLibrary name 'I2C_USB_ClearWriteBuffer';
procedure I2C_USB_ClearReadPointer; external I2CUsbLibrary name 'I2C_USB_ClearReadPointer';

end.
