// SPDX-License-Identifier: MIT
{ The Pascal unit of the handle library against its exports over two
  simulated adapters: the listing's records field by field, each handle
  reaching its own adapter (the bytes each call put on that adapter's
  simulated I2C bus, and none on the other's), and the causes. A record of
  the wrong size, a parameter out of order or a result read as another type
  fails here. }
program handles_bindings_test;

{$MODE DELPHI}

uses
  SysUtils, MOZAVIN_I2C_USB_Handles;

{ The test library's own function. }
function SimulatedHandlesBus(Adapter: LongInt; Text: PAnsiChar; Room: LongInt): LongInt; cdecl;
  external I2CUsbHandlesLibrary;

const
  Eeprom = $A0;
  NoChip = $22;

var
  Failures: Integer = 0;

procedure Check(Condition: Boolean; const What: string);
begin
  if not Condition then
  begin
    WriteLn('FAILED: ', What);
    Inc(Failures);
  end;
end;

procedure CheckCause(Seen, Expected: LongInt; const What: string);
begin
  Check(Seen = Expected, Format('%s: cause %d, expected %d', [What, Seen, Expected]));
end;

procedure CheckText(const Seen, Expected, What: string);
begin
  Check(Seen = Expected, Format('%s: "%s", expected "%s"', [What, Seen, Expected]));
end;

{ What crossed adapter 1 or 2's bus since the last look. }
procedure CheckBus(Adapter: LongInt; const Expected, What: string);
var
  Text: array[0..8191] of AnsiChar;
begin
  SimulatedHandlesBus(Adapter, @Text[0], Length(Text));
  CheckText(string(PAnsiChar(@Text[0])), Expected, Format('%s: bus of adapter %d', [What, Adapter]));
end;

function OpenNamed(Name: PAnsiChar; const What: string): LongInt;
var
  SystemError: LongWord;
begin
  Result := 0;
  SystemError := 77;
  CheckCause(I2C_USBH_Open(Name, Result, SystemError), I2C_USBH_OK, What);
  Check(Result > 0, What + ': a positive handle');
  Check(SystemError = 0, What + ': no system error');
end;

procedure TestRecord;
begin
  Check(SizeOf(TI2CUsbHAdapterInfo) = 7 * I2C_USBH_TEXT_ROOM + 4, 'the record holds seven texts and a LongInt');
end;

procedure TestListing;
var
  List: array[0..2] of TI2CUsbHAdapterInfo;
  Count: LongInt;
begin
  Count := -1;
  CheckCause(I2C_USBH_ListAdapters(nil, 0, Count), I2C_USBH_OK, 'count only');
  Check(Count = 2, Format('count only: %d adapters', [Count]));
  CheckCause(I2C_USBH_ListAdapters(nil, 1, Count), I2C_USBH_INVALID_ARGUMENTS, 'room without records');
  CheckCause(I2C_USBH_ListAdapters(@List[0], -1, Count), I2C_USBH_INVALID_ARGUMENTS, 'negative room');

  FillChar(List, SizeOf(List), Ord('Z'));
  CheckCause(I2C_USBH_ListAdapters(@List[0], 1, Count), I2C_USBH_OK, 'room for one');
  Check(Count = 2, 'room for one: the count is of all');
  CheckText(AdapterText(List[0].Node), '/dev/hidraw1', 'room for one: first node');
  Check(List[1].Node[0] = 'Z', 'room for one: the second record is left as it was');

  CheckCause(I2C_USBH_ListAdapters(@List[0], Length(List), Count), I2C_USBH_OK, 'room for all');
  CheckText(AdapterText(List[0].Serial), 'SN-A', 'first serial');
  CheckText(AdapterText(List[0].UsbPath), 'usb-A/input0', 'first USB path');
  CheckText(AdapterText(List[0].Manufacturer), 'Maker A', 'first manufacturer');
  CheckText(AdapterText(List[0].Product), 'Adapter A', 'first product');
  CheckText(AdapterText(List[0].HidName), 'HID A', 'first HID name');
  CheckText(AdapterText(List[0].Route), 'hidraw', 'first route');
  Check(List[0].Accessible = 1, 'first accessible');
  CheckText(AdapterText(List[1].Node), '/dev/hidraw2', 'second node');
  CheckText(AdapterText(List[1].Product), 'Adapter B', 'second product');
  Check(List[1].Accessible = 1, 'second accessible');
  Check(List[2].Node[0] = 'Z', 'room for three: the record past the count is left as it was');
end;

procedure TestHandles;
var
  First, Last, Handle: LongInt;
  SystemError: LongWord;
  Info: TI2CUsbHAdapterInfo;
  Data: array[0..5] of Byte;
  Cells: array[0..4] of Byte;
begin
  First := OpenNamed('SN-A', 'open by serial number');
  Last := OpenNamed(nil, 'open with no name');
  Check(First <> Last, 'two handles');
  CheckCause(I2C_USBH_GetAdapter(Last, Info), I2C_USBH_OK, 'adapter of the unnamed handle');
  CheckText(AdapterText(Info.Node), '/dev/hidraw2', 'no name opens the last adapter');
  CheckCause(I2C_USBH_GetAdapter(First, Info), I2C_USBH_OK, 'adapter of the named handle');
  CheckText(AdapterText(Info.Serial), 'SN-A', 'the named handle''s adapter');
  CheckCause(I2C_USBH_Open('Adapter C', Handle, SystemError), I2C_USBH_NO_ADAPTER, 'a name no adapter has');

  Data[0] := $20; Data[1] := 1; Data[2] := 2; Data[3] := 3; Data[4] := 4; Data[5] := 5;
  CheckCause(I2C_USBH_Write(First, Eeprom, 6, Data), I2C_USBH_OK, 'write through the first handle');
  CheckBus(1, 'W A0 20 01 02 03 04 05', 'write through the first handle');
  CheckBus(2, '', 'write through the first handle');

  Data[1] := 9;
  CheckCause(I2C_USBH_Write(Last, Eeprom, 2, Data), I2C_USBH_OK, 'write through the last handle');
  CheckBus(2, 'W A0 20 09', 'write through the last handle');
  CheckBus(1, '', 'write through the last handle');

  CheckCause(I2C_USBH_Write(First, Eeprom, 1, Data), I2C_USBH_OK, 'pointer of the first adapter');
  FillChar(Cells, SizeOf(Cells), $EE);
  CheckCause(I2C_USBH_Read(First, Eeprom, 5, Cells), I2C_USBH_OK, 'read through the first handle');
  Check((Cells[0] = 1) and (Cells[4] = 5), Format('first read back: %d .. %d, expected 1 .. 5', [Cells[0], Cells[4]]));
  CheckBus(1, 'W A0 20; R A1 01 02 03 04 05', 'first read back');
  CheckCause(I2C_USBH_Write(Last, Eeprom, 1, Data), I2C_USBH_OK, 'pointer of the last adapter');
  CheckCause(I2C_USBH_Read(Last, Eeprom, 1, Cells), I2C_USBH_OK, 'read through the last handle');
  Check(Cells[0] = 9, Format('last read back: %d, expected 9', [Cells[0]]));
  CheckBus(2, 'W A0 20; R A1 09', 'last read back');

  CheckCause(I2C_USBH_Write(Last, NoChip, 2, Data), I2C_USBH_NOT_ACKNOWLEDGED, 'no chip there');
  CheckBus(2, 'W 22 20 09 NAK', 'no chip there');
  CheckCause(I2C_USBH_Write(Last, Eeprom, 0, Data), I2C_USBH_INVALID_ARGUMENTS, 'count 0');
  CheckCause(I2C_USBH_Read(Last, Eeprom, 256, Cells), I2C_USBH_INVALID_ARGUMENTS, 'count 256');
  CheckCause(I2C_USBH_SetTimeout(Last, 250), I2C_USBH_OK, 'time-out');

  CheckCause(I2C_USBH_Close(First), I2C_USBH_OK, 'close');
  CheckCause(I2C_USBH_Write(First, Eeprom, 1, Data), I2C_USBH_NOT_OPEN, 'write on a closed handle');
  CheckCause(I2C_USBH_Close(First), I2C_USBH_NOT_OPEN, 'close twice');
  CheckCause(I2C_USBH_Write(Last, Eeprom, 1, Data), I2C_USBH_OK, 'the other handle goes on');
  CheckCause(I2C_USBH_Close(Last), I2C_USBH_OK, 'close the other');
end;

{ A register read as one transaction, and where a failing one stopped. }
procedure TestTransaction;
var
  Handle, Failed, Done: LongInt;
  Register: Byte;
  Cells: array[0..4] of Byte;
  Messages: array[0..1] of TI2CUsbHMessage;
begin
  Check(SizeOf(TI2CUsbHMessage) = 2 * SizeOf(Pointer), 'a message is two bytes, a word and a pointer');
  Handle := OpenNamed('SN-A', 'open for a transaction');
  Register := $20;
  Messages[0].Address := Eeprom; Messages[0].Read := 0; Messages[0].Count := 1; Messages[0].Data := @Register;
  Messages[1].Address := Eeprom; Messages[1].Read := 1; Messages[1].Count := 5; Messages[1].Data := @Cells[0];
  CheckBus(1, '', 'before the transaction');
  Failed := -1; Done := -1;
  CheckCause(I2C_USBH_Transaction(Handle, @Messages[0], 2, Failed, Done), I2C_USBH_OK, 'register read');
  Check((Failed = 0) and (Done = 0), Format('register read: failed %d, done %d', [Failed, Done]));
  Check((Cells[0] = 1) and (Cells[4] = 5), Format('register read: %d .. %d, expected 1 .. 5', [Cells[0], Cells[4]]));
  CheckBus(1, 'W A0 20; R A1 01 02 03 04 05', 'register read');
  Messages[1].Address := NoChip;
  CheckCause(I2C_USBH_Transaction(Handle, @Messages[0], 2, Failed, Done), I2C_USBH_NOT_ACKNOWLEDGED, 'no chip');
  Check((Failed = 1) and (Done = 0), Format('no chip: failed %d, done %d, expected 1 and 0', [Failed, Done]));
  CheckBus(1, 'W A0 20; R 23 00 00 00 00 00 NAK', 'no chip: the read after the write');
  CheckCause(I2C_USBH_Transaction(Handle, @Messages[0], 0, Failed, Done), I2C_USBH_INVALID_ARGUMENTS, 'no messages');
  CheckCause(I2C_USBH_Close(Handle), I2C_USBH_OK, 'close after the transaction');
end;

procedure TestCauseTexts;
begin
  CheckText(string(I2C_USBH_CauseText(I2C_USBH_NOT_ACKNOWLEDGED)), 'the chip did not acknowledge', 'cause text');
  CheckText(string(I2C_USBH_CauseText(I2C_USBH_NOT_OPEN)), 'no connection is open', 'cause text');
  CheckText(string(I2C_USBH_CauseText(99)), 'unknown cause', 'text of a number that is no cause');
end;

begin
  TestRecord;
  TestListing;
  TestHandles;
  TestTransaction;
  TestCauseTexts;
  if Failures > 0 then
  begin
    WriteLn(Failures, ' checks failed');
    Halt(1);
  end;
  WriteLn('all checks passed');
end.
