// SPDX-License-Identifier: MIT
{ The Pascal unit's declarations against the twelve exports over a simulated
  adapter: every export through the unit, open arrays of several lengths,
  and the bytes each call put on the simulated I2C bus. The test library
  sets the bits above each one-byte result, so a result read as a wider
  type fails here, as a wrong parameter order or a convention that does not
  pass High(Data) does. }
program bindings_test;

{$MODE DELPHI}

uses
  SysUtils, MOZAVIN_I2C_USB;

{ The test library's own functions. }
procedure SimulatedAdapterAttach(Attached: LongInt); cdecl; external I2CUsbLibrary;
function SimulatedBus(Text: PAnsiChar; Room: LongInt): LongInt; cdecl; external I2CUsbLibrary;
procedure SimulatedBusClear; cdecl; external I2CUsbLibrary;

const
  Eeprom = $A0;
  Expander = $4E;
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

{ What crossed the bus since the last call, then forgotten. }
function TakeBus: string;
var
  Text: array[0..8191] of AnsiChar;
begin
  SimulatedBus(@Text[0], Length(Text));
  Result := string(PAnsiChar(@Text[0]));
  SimulatedBusClear;
end;

procedure CheckBus(const What, Expected: string);
var
  Seen: string;
begin
  Seen := TakeBus;
  Check(Seen = Expected, Format('%s: bus "%s", expected "%s"', [What, Seen, Expected]));
end;

function Hex(const Data: array of Byte): string;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(Data) do
    Result := Result + IntToHex(Data[I], 2) + ' ';
  Result := Trim(Result);
end;

procedure CheckWrite(const What: string; Address, Count: Byte; const Data: array of Byte; Expected: Boolean;
  const ExpectedBus: string);
begin
  Check(I2C_USB_Write(Address, Count, Data) = Expected, What + ': result');
  CheckBus(What, ExpectedBus);
end;

{ Reads Count bytes into an array of Size bytes filled with $EE first. }
procedure CheckRead(const What: string; Address, Count: Byte; Size: Integer; Expected: Boolean;
  const ExpectedData, ExpectedBus: string);
var
  Data: array of Byte;
begin
  SetLength(Data, Size);
  FillChar(Data[0], Size, $EE);
  Check(I2C_USB_Read(Address, Count, Data) = Expected, What + ': result');
  Check(Hex(Data) = ExpectedData, Format('%s: data "%s", expected "%s"', [What, Hex(Data), ExpectedData]));
  CheckBus(What, ExpectedBus);
end;

procedure TestClosed;
begin
  SimulatedAdapterAttach(0);
  Check(not I2C_USB_Opened, 'opened before any open');
  Check(I2C_USB_GetBuffer = 0, 'the read buffer starts zero-filled');
  Check(not I2C_USB_Present, 'present with no adapter');
  Check(not I2C_USB_Open, 'open with no adapter');
  Check(not I2C_USB_Write(Eeprom, 1, [1]), 'write while closed');
  SimulatedAdapterAttach(1);
  Check(I2C_USB_Present, 'present with an adapter');
  Check(not I2C_USB_Opened, 'present opens nothing');
  Check(I2C_USB_Open, 'open');
  Check(Ord(I2C_USB_Opened) = 1, 'opened is the byte 1');
  CheckBus('open and present', '');
end;

procedure TestWrites;
begin
  CheckWrite('one byte', Eeprom, 1, [$10], True, 'W A0 10');
  CheckWrite('six bytes, one piece', Eeprom, 6, [$10, 1, 2, 3, 4, 5], True, 'W A0 10 01 02 03 04 05');
  CheckWrite('seven bytes, two pieces', Eeprom, 7, [$20, 1, 2, 3, 4, 5, 6], True,
    'W A0 20 01 02 03 04 05; W A0 06');
  CheckWrite('count below the length', Eeprom, 2, [$30, $31, $32, $33], True, 'W A0 30 31');
  CheckWrite('count equal to the length', Eeprom, 3, [$30, $31, $32], True, 'W A0 30 31 32');
  CheckWrite('count above the length', Eeprom, 4, [$30, $31, $32], False, '');
  CheckWrite('count 0', Eeprom, 0, [$30], True, '');
  CheckWrite('bit 0 of the address is cleared', Eeprom or 1, 1, [$40], True, 'W A0 40');
  CheckWrite('no chip there', NoChip, 2, [1, 2], False, 'W 22 01 02 NAK');
end;

procedure TestReads;
begin
  { Each piece is a transaction of its own, led by the EEPROM's pointer. }
  Check(I2C_USB_Write(Eeprom, 6, [$00, 1, 2, 3, 4, 5]), 'EEPROM filled at 0');
  Check(I2C_USB_Write(Eeprom, 4, [$05, 6, 7, 8]), 'EEPROM filled at 5');
  Check(I2C_USB_Write(Eeprom, 1, [$00]), 'EEPROM pointer at 0');
  TakeBus;
  CheckRead('eight bytes, two pieces', Eeprom, 8, 8, True, '01 02 03 04 05 06 07 08',
    'R A1 01 02 03 04 05 06; R A1 07 08');
  Check(I2C_USB_Write(Eeprom, 1, [$00]), 'EEPROM pointer at 0');
  TakeBus;
  CheckRead('count below the length', Eeprom, 3, 5, True, '01 02 03 EE EE', 'R A1 01 02 03');
  CheckRead('count 0', Eeprom, 0, 2, True, 'EE EE', '');
  CheckRead('no chip there', NoChip, 2, 2, False, '00 00', 'R 23 00 00 NAK');
  Check(I2C_USB_Write(Expander, 1, [$5A]), 'expander port set');
  TakeBus;
  CheckRead('expander port', Expander, 2, 2, True, '5A 5A', 'R 4F 5A 5A');
end;

{ The bus text of a transfer of Data in pieces of 6, each led by Lead. }
function Pieces(const Lead: string; const Data: array of Byte): string;
var
  I: Integer;
begin
  Result := '';
  for I := 0 to High(Data) do
  begin
    if I mod 6 = 0 then
    begin
      if I > 0 then
        Result := Result + '; ';
      Result := Result + Lead;
    end;
    Result := Result + ' ' + IntToHex(Data[I], 2);
  end;
end;

{ The EEPROM's byte at Offset after FillEeprom. }
function EepromByte(Offset: Integer): Byte;
begin
  Result := Byte(Offset * 3 + 1);
end;

{ Fills the EEPROM five bytes at a time: each write of 6 bytes is one piece,
  its first byte the EEPROM's word pointer. }
procedure FillEeprom;
var
  Offset, I: Integer;
  Piece: array[0..5] of Byte;
begin
  Offset := 0;
  while Offset < 256 do
  begin
    Piece[0] := Offset;
    for I := 1 to 5 do
      Piece[I] := EepromByte(Offset + I - 1);
    Check(I2C_USB_Write(Eeprom, 6, Piece), Format('EEPROM filled at %d', [Offset]));
    Inc(Offset, 5);
  end;
  TakeBus;
end;

{ Open arrays from 1 to 255 bytes, written to the expander and read from the
  EEPROM, in pieces of 6. }
procedure TestLengths;
const
  Lengths: array[0..8] of Integer = (1, 2, 5, 6, 7, 12, 13, 129, 255);
var
  L, I: Integer;
  Data, Expected: array of Byte;
begin
  FillEeprom;
  for L in Lengths do
  begin
    SetLength(Data, L);
    for I := 0 to L - 1 do
      Data[I] := Byte(I * 7 + L);
    Check(I2C_USB_Write(Expander, L, Data), Format('write of %d bytes', [L]));
    CheckBus(Format('write of %d bytes', [L]), Pieces('W 4E', Data));

    Check(I2C_USB_Write(Eeprom, 1, [$00]), 'EEPROM pointer at 0');
    TakeBus;
    SetLength(Expected, L);
    for I := 0 to L - 1 do
      Expected[I] := EepromByte(I);
    FillChar(Data[0], L, $EE);
    Check(I2C_USB_Read(Eeprom, L, Data), Format('read of %d bytes', [L]));
    Check(Hex(Data) = Hex(Expected), Format('read of %d bytes: %s', [L, Hex(Data)]));
    CheckBus(Format('read of %d bytes', [L]), Pieces('R A1', Expected));
  end;
end;

procedure TestStaging;
var
  I: Integer;
begin
  I2C_USB_ClearWriteBuffer;
  I2C_USB_FillBuffer($00);
  for I := 0 to 6 do
    I2C_USB_FillBuffer($61 + I);
  Check(I2C_USB_WriteWithBuffer(Eeprom), 'write of the staged bytes');
  CheckBus('staged write', 'W A0 00 61 62 63 64 65; W A0 66 67');
  I2C_USB_ClearWriteBuffer;
  I2C_USB_FillBuffer($00);
  Check(I2C_USB_WriteWithBuffer(Eeprom), 'staged pointer');
  Check(I2C_USB_ReadWithBuffer(Eeprom, 3), 'read into the buffer');
  CheckBus('staged read', 'W A0 00; R A1 61 62 63');
  I2C_USB_ClearReadPointer;
  Check(I2C_USB_GetBuffer = $61, 'first byte read');
  Check(I2C_USB_GetBuffer = $62, 'second byte read');
  Check(I2C_USB_GetBuffer = $63, 'third byte read');
  I2C_USB_ClearReadPointer;
  Check(I2C_USB_GetBuffer = $61, 'first byte again after the rewind');
  Check(I2C_USB_ReadWithBuffer(Eeprom, 1), 'read of one more byte');
  Check(I2C_USB_GetBuffer = $62, 'a read leaves the read position');
  TakeBus;
  Check(not I2C_USB_ReadWithBuffer(Eeprom, 130), 'a read past the buffer');
  Check(not I2C_USB_WriteWithBuffer(NoChip), 'staged write to no chip');
  CheckBus('refused and failed staged transfers', 'W 22 00 NAK');
end;

procedure TestClose;
begin
  I2C_USB_Close;
  Check(not I2C_USB_Opened, 'opened after the close');
  Check(not I2C_USB_Write(Eeprom, 1, [$00]), 'write after the close');
  CheckBus('after the close', '');
end;

begin
  TestClosed;
  TestWrites;
  TestReads;
  TestLengths;
  TestStaging;
  TestClose;
  if Failures > 0 then
  begin
    WriteLn(Failures, ' checks failed');
    Halt(1);
  end;
  WriteLn('all checks passed');
end.
