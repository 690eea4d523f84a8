// SPDX-License-Identifier: MIT
{ MOZAVIN_I2C_USB_Handles: several USB HID adapters 0451:3411 open at once,
  each through a handle.

  The eight exports of the handle library, declared for Delphi, C++Builder's
  Pascal units and Free Pascal. Add this unit to the uses clause; the
  program then loads MOZAVIN_I2C_USB_Handles.dll (Windows) or
  libMOZAVIN_I2C_USB_Handles.so (Linux) when it starts. It can be used
  beside the unit MOZAVIN_I2C_USB in one program.

  Conventions of every function:
  - Every call returns a cause as a LongInt: I2C_USBH_OK (0) when it
    succeeded, otherwise one of the I2C_USBH_ constants below. The library
    shows no message boxes and leaves GetLastError alone.
  - Calls on different handles may run in parallel threads; calls on one
    handle from several threads run one after the other.
  - A handle is a positive number. A call on a closed handle, or one never
    opened, returns I2C_USBH_NOT_OPEN.
  - An I2C address byte is passed as it travels on the bus: the 7-bit chip
    address in bits 7 to 1 ($A0 for the chip $50). The library sets bit 0.
  - Data is passed as its first byte (Buffer[0], or a static array itself);
    Count (1 to 255) bytes are written from it or read into it.
  - Texts are UTF-8, zero-terminated: UTF8String(PAnsiChar(@Info.Node[0]))
    or AdapterText gives them as strings.

  Calling convention: stdcall, the exports' convention on 32-bit Windows. On
  64-bit targets stdcall names the platform's one C convention, so the same
  declarations hold there (tested with Free Pascal on x86_64 Linux). There
  are none for 32-bit x86 outside Windows, where the library is cdecl. }
unit MOZAVIN_I2C_USB_Handles;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

interface

{$IF DEFINED(CPU386) AND NOT DEFINED(MSWINDOWS)}
  {$MESSAGE ERROR 'MOZAVIN_I2C_USB_Handles: no declarations for 32-bit x86 outside Windows'}
{$IFEND}

const
{$IFDEF MSWINDOWS}
  I2CUsbHandlesLibrary = 'MOZAVIN_I2C_USB_Handles.dll';
{$ELSE}
  I2CUsbHandlesLibrary = 'MOZAVIN_I2C_USB_Handles';
{$ENDIF}

  { Why a call failed. }
  I2C_USBH_OK = 0;
  I2C_USBH_NOT_ACKNOWLEDGED = 1;   { the chip did not acknowledge a piece }
  I2C_USBH_TIMED_OUT = 2;          { no answer within the handle's time-out }
  I2C_USBH_ADAPTER_GONE = 3;       { the adapter was unplugged: close the handle }
  I2C_USBH_ADAPTER_BUSY = 4;       { another program held the adapter past the time-out }
  I2C_USBH_NOT_OPEN = 5;           { no open handle has this number }
  I2C_USBH_INVALID_ARGUMENTS = 6;  { the call breaks the function's limits; nothing was sent }
  I2C_USBH_REPORTS_DO_NOT_FIT = 7; { the adapter's reports cannot carry a piece }
  I2C_USBH_NO_ADAPTER = 8;         { no adapter was found, or none that the name names }
  I2C_USBH_SERVICES_UNBOUND = 9;   { the system's HID services could not be bound }
  I2C_USBH_EXCHANGE_FAILED = 10;   { a report could not be sent or received }
  I2C_USBH_SYSTEM_ERROR = 11;      { the system refused to open the adapter }

  { Room of each text of an adapter's listing, its 0 byte included. }
  I2C_USBH_TEXT_ROOM = 512;

  { Most messages in one I2C_USBH_Transaction. }
  I2C_USBH_MAX_MESSAGES = 42;

type
  TI2CUsbHText = array[0..I2C_USBH_TEXT_ROOM - 1] of AnsiChar;

  { One adapter. Empty texts are what the system does not give: Windows
    gives no USB path, HID name or route. }
  TI2CUsbHAdapterInfo = record
    Node: TI2CUsbHText;         { /dev/hidraw3, or the interface path on Windows }
    Serial: TI2CUsbHText;       { the USB serial number }
    UsbPath: TI2CUsbHText;      { Linux: the HID physical path }
    Manufacturer: TI2CUsbHText; { the USB manufacturer string }
    Product: TI2CUsbHText;      { the USB product string }
    HidName: TI2CUsbHText;      { Linux: the HID device's name }
    Route: TI2CUsbHText;        { Linux: 'hidraw', or '/dev/i2c-5 (kernel driver)' while the driver holds it }
    Accessible: LongInt;        { 1 when the node opens for reading and writing, else 0 }
  end;
  PI2CUsbHAdapterInfo = ^TI2CUsbHAdapterInfo;

  { One message of a transaction: Count bytes (1 to 255) written from Data
    to the chip at Address, or read into Data when Read is 1. Laid out as
    the C record: the pointer after two bytes and a word. }
  {$PACKRECORDS C}
  TI2CUsbHMessage = record
    Address: Byte;  { as it travels; the library sets bit 0 }
    Read: Byte;     { 0: write, 1: read }
    Count: Word;
    Data: PByte;    { a write's bytes, only read; room for a read's }
  end;
  {$PACKRECORDS DEFAULT}
  PI2CUsbHMessage = ^TI2CUsbHMessage;

{ Lists the adapters present, in the order the library looks at them: sets
  Count to how many there are and fills the first Room of them into the
  records at Adapters (nil with Room 0 to learn the count). }
function I2C_USBH_ListAdapters(Adapters: PI2CUsbHAdapterInfo; Room: LongInt; out Count: LongInt): LongInt; stdcall;
{ Opens an adapter and sets Handle. Name nil or '' opens the last one found;
  otherwise the last listed adapter whose node, serial number, USB path,
  manufacturer or product is Name. SystemError gets the system's error code
  with I2C_USBH_SYSTEM_ERROR, 0 otherwise. }
function I2C_USBH_Open(Name: PAnsiChar; out Handle: LongInt; out SystemError: LongWord): LongInt; stdcall;
{ Closes the handle. }
function I2C_USBH_Close(Handle: LongInt): LongInt; stdcall;
{ The handle's longest wait for an answer, in milliseconds; 0 waits without
  a limit. }
function I2C_USBH_SetTimeout(Handle: LongInt; Milliseconds: LongWord): LongInt; stdcall;
{ Writes Count bytes (1 to 255) from Data to the chip at Address. }
function I2C_USBH_Write(Handle: LongInt; Address: Byte; Count: LongInt; const Data): LongInt; stdcall;
{ Reads Count bytes (1 to 255) from the chip at Address into Data, which must
  hold Count bytes. After a failure the pieces done stay in Data. }
function I2C_USBH_Read(Handle: LongInt; Address: Byte; Count: LongInt; var Data): LongInt; stdcall;
{ The listing of the adapter the handle has open, as it was when it opened. }
function I2C_USBH_GetAdapter(Handle: LongInt; out Adapter: TI2CUsbHAdapterInfo): LongInt; stdcall;
{ A short English text for a cause. }
function I2C_USBH_CauseText(Cause: LongInt): PAnsiChar; stdcall;
{ Runs Count messages (1 to I2C_USBH_MAX_MESSAGES) at Messages in order and
  in one turn on the adapter: no other program's transfer comes between
  them. Each message is a transfer of its own, ending with a stop. On a
  failure, FailedMessage is the index of the message that failed and Done
  its bytes done before it; both are 0 on success. }
function I2C_USBH_Transaction(Handle: LongInt; Messages: PI2CUsbHMessage; Count: LongInt;
  out FailedMessage: LongInt; out Done: LongInt): LongInt; stdcall;

{ One text of a listing as a string. }
function AdapterText(const Text: TI2CUsbHText): UTF8String;

implementation

function I2C_USBH_ListAdapters; external I2CUsbHandlesLibrary name 'I2C_USBH_ListAdapters';
function I2C_USBH_Open; external I2CUsbHandlesLibrary name 'I2C_USBH_Open';
function I2C_USBH_Close; external I2CUsbHandlesLibrary name 'I2C_USBH_Close';
function I2C_USBH_SetTimeout; external I2CUsbHandlesLibrary name 'I2C_USBH_SetTimeout';
function I2C_USBH_Write; external I2CUsbHandlesLibrary name 'I2C_USBH_Write';
function I2C_USBH_Read; external I2CUsbHandlesLibrary name 'I2C_USBH_Read';
function I2C_USBH_GetAdapter; external I2CUsbHandlesLibrary name 'I2C_USBH_GetAdapter';
function I2C_USBH_CauseText; external I2CUsbHandlesLibrary name 'I2C_USBH_CauseText';
function I2C_USBH_Transaction; external I2CUsbHandlesLibrary name 'I2C_USBH_Transaction';

{ The library ends every text with a 0 byte within its room. }
function AdapterText(const Text: TI2CUsbHText): UTF8String;
begin
  Result := UTF8String(PAnsiChar(@Text[0]));
end;

end.
