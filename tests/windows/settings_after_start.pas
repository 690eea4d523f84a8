// SPDX-License-Identifier: MIT
{ The Pascal unit's program of the settings check (settings_after_start.c
  has the C one): sets two of the library's settings after start through
  the Windows API, as a Free Pascal or Delphi program does, then asks for an
  adapter through the unit. The DLL sees them only by reading the process's
  environment, and then traces the time-out that it refuses. }
program settings_after_start;

{$MODE DELPHI}

uses
  MOZAVIN_I2C_USB;

function SetEnvironmentVariableA(Name, Value: PAnsiChar): LongBool; stdcall;
  external 'kernel32.dll' name 'SetEnvironmentVariableA';

begin
  if not SetEnvironmentVariableA('MOZAVIN_I2C_USB_TIMEOUT_MS', 'soon') or
     not SetEnvironmentVariableA('MOZAVIN_I2C_USB_TRACE', '1') then
  begin
    WriteLn('cannot set the settings');
    Halt(2);
  end;
  WriteLn('present ', I2C_USB_Present);
end.
