// SPDX-License-Identifier: MIT
// The C# declarations against the twelve exports over a simulated adapter:
// every export through NativeMethods, arrays of several lengths, the Adapter
// wrapper and its exceptions, and the bytes each call put on the simulated
// I2C bus. The test library sets the bits above each one-byte result, so a
// result marshalled as a 4-byte int fails here, as a wrong parameter order
// or a missing last index does. Two things the calls cannot show on 64-bit
// mono are read from the declarations themselves: the stdcall convention
// that 32-bit Windows needs, and the one-byte marshalling of each boolean
// result (mono reads one byte even for a 4-byte bool).
using System;
using static TestChecks;
using System.Collections.Generic;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using Mozavin.I2CUsb;
using N = Mozavin.I2CUsb.NativeMethods;

static class Simulation
{
    [DllImport(N.LibraryName, CallingConvention = CallingConvention.Cdecl)]
    public static extern void SimulatedAdapterAttach(int attached);

    [DllImport(N.LibraryName, CallingConvention = CallingConvention.Cdecl)]
    private static extern int SimulatedBus(byte[] text, int room);

    [DllImport(N.LibraryName, CallingConvention = CallingConvention.Cdecl)]
    private static extern void SimulatedBusClear();

    // What crossed the bus since the last call, then forgotten.
    public static string TakeBus()
    {
        var text = new byte[8192];
        int length = SimulatedBus(text, text.Length);
        SimulatedBusClear();
        return Encoding.ASCII.GetString(text, 0, Math.Min(length, text.Length - 1));
    }
}

static class BindingsTest
{
    const byte Eeprom = 0xA0, Expander = 0x4E, NoChip = 0x22;

    static void CheckBus(string what, string expected)
    {
        string seen = Simulation.TakeBus();
        Check(seen == expected, $"{what}: bus \"{seen}\", expected \"{expected}\"");
    }

    static string Hex(IEnumerable<byte> data) => string.Join(" ", data.Select(b => b.ToString("X2")));

    // The bus text of a transfer of data in pieces of 6, each led by lead.
    static string Pieces(string lead, byte[] data) =>
        string.Join("; ", Enumerable.Range(0, (data.Length + 5) / 6)
            .Select(p => lead + " " + Hex(data.Skip(p * 6).Take(6))));

    static void CheckWrite(string what, byte address, byte count, byte[] data, bool expected, string bus)
    {
        Check(N.I2C_USB_Write(address, count, data, data.Length - 1) == expected, what + ": result");
        CheckBus(what, bus);
    }

    // The cause the last failed call left, through the declarations' SetLastError.
    static void CheckCause(string what, FailureCause expected)
    {
        int code = Marshal.GetLastWin32Error();
        Check(FailureCauses.Of(code) == expected, $"{what}: cause {FailureCauses.Of(code)} (code {code}), expected {expected}");
    }

    // Reads count bytes into an array of size bytes filled with 0xEE first.
    static void CheckRead(string what, byte address, byte count, int size, bool expected, string data,
                          string bus)
    {
        byte[] buffer = Enumerable.Repeat((byte)0xEE, size).ToArray();
        Check(N.I2C_USB_Read(address, count, buffer, buffer.Length - 1) == expected, what + ": result");
        Check(Hex(buffer) == data, $"{what}: data \"{Hex(buffer)}\", expected \"{data}\"");
        CheckBus(what, bus);
    }

    static void TestClosed()
    {
        Simulation.SimulatedAdapterAttach(0);
        Check(!N.I2C_USB_Opened(), "opened before any open");
        Check(N.I2C_USB_GetBuffer() == 0, "the read buffer starts zero-filled");
        Check(!N.I2C_USB_Present(), "present with no adapter");
        CheckCause("present with no adapter", FailureCause.AdapterGone);
        Check(!N.I2C_USB_Open(), "open with no adapter");
        CheckCause("open with no adapter", FailureCause.AdapterGone);
        Check(!N.I2C_USB_Write(Eeprom, 1, new byte[] { 1 }, 0), "write while closed");
        CheckCause("write while closed", FailureCause.NotOpen);
        Simulation.SimulatedAdapterAttach(1);
        Check(N.I2C_USB_Present(), "present with an adapter");
        Check(!N.I2C_USB_Opened(), "present opens nothing");
        Check(N.I2C_USB_Open(), "open");
        Check(N.I2C_USB_Opened(), "opened");
        CheckBus("open and present", "");
    }

    static void TestWrites()
    {
        CheckWrite("one byte", Eeprom, 1, new byte[] { 0x10 }, true, "W A0 10");
        CheckWrite("six bytes, one piece", Eeprom, 6, new byte[] { 0x10, 1, 2, 3, 4, 5 }, true,
                   "W A0 10 01 02 03 04 05");
        CheckWrite("seven bytes, two pieces", Eeprom, 7, new byte[] { 0x20, 1, 2, 3, 4, 5, 6 }, true,
                   "W A0 20 01 02 03 04 05; W A0 06");
        CheckWrite("count below the length", Eeprom, 2, new byte[] { 0x30, 0x31, 0x32, 0x33 }, true, "W A0 30 31");
        CheckWrite("count equal to the length", Eeprom, 3, new byte[] { 0x30, 0x31, 0x32 }, true, "W A0 30 31 32");
        CheckWrite("count above the length", Eeprom, 4, new byte[] { 0x30, 0x31, 0x32 }, false, "");
        CheckCause("count above the length", FailureCause.InvalidArguments);
        CheckWrite("count 0", Eeprom, 0, new byte[] { 0x30 }, true, "");
        CheckWrite("bit 0 of the address is cleared", Eeprom | 1, 1, new byte[] { 0x40 }, true, "W A0 40");
        CheckWrite("no chip there", NoChip, 2, new byte[] { 1, 2 }, false, "W 22 01 02 NAK");
        CheckCause("write to no chip", FailureCause.NotAcknowledged);
    }

    static void TestReads()
    {
        // Each piece is a transaction of its own, led by the EEPROM's pointer.
        Check(N.I2C_USB_Write(Eeprom, 6, new byte[] { 0x00, 1, 2, 3, 4, 5 }, 5), "EEPROM filled at 0");
        Check(N.I2C_USB_Write(Eeprom, 4, new byte[] { 0x05, 6, 7, 8 }, 3), "EEPROM filled at 5");
        Check(N.I2C_USB_Write(Eeprom, 1, new byte[] { 0x00 }, 0), "EEPROM pointer at 0");
        Simulation.TakeBus();
        CheckRead("eight bytes, two pieces", Eeprom, 8, 8, true, "01 02 03 04 05 06 07 08",
                  "R A1 01 02 03 04 05 06; R A1 07 08");
        Check(N.I2C_USB_Write(Eeprom, 1, new byte[] { 0x00 }, 0), "EEPROM pointer at 0");
        Simulation.TakeBus();
        CheckRead("count below the length", Eeprom, 3, 5, true, "01 02 03 EE EE", "R A1 01 02 03");
        CheckRead("count 0", Eeprom, 0, 2, true, "EE EE", "");
        CheckRead("no chip there", NoChip, 2, 2, false, "00 00", "R 23 00 00 NAK");
        CheckCause("read from no chip", FailureCause.NotAcknowledged);
        Check(N.I2C_USB_Write(Expander, 1, new byte[] { 0x5A }, 0), "expander port set");
        Simulation.TakeBus();
        CheckRead("expander port", Expander, 2, 2, true, "5A 5A", "R 4F 5A 5A");
    }

    static byte EepromByte(int offset) => (byte)(offset * 3 + 1);

    // Fills the EEPROM five bytes at a time, each write one piece.
    static void FillEeprom()
    {
        for (int offset = 0; offset < 256; offset += 5)
        {
            byte[] piece = new[] { (byte)offset }.Concat(Enumerable.Range(offset, 5).Select(EepromByte)).ToArray();
            Check(N.I2C_USB_Write(Eeprom, 6, piece, 5), $"EEPROM filled at {offset}");
        }
        Simulation.TakeBus();
    }

    // Arrays from 1 to 255 bytes, written to the expander and read from the
    // EEPROM, in pieces of 6.
    static void TestLengths()
    {
        FillEeprom();
        foreach (int length in new[] { 1, 2, 5, 6, 7, 12, 13, 129, 255 })
        {
            byte[] data = Enumerable.Range(0, length).Select(i => (byte)(i * 7 + length)).ToArray();
            Check(N.I2C_USB_Write(Expander, (byte)length, data, length - 1), $"write of {length} bytes");
            CheckBus($"write of {length} bytes", Pieces("W 4E", data));

            Check(N.I2C_USB_Write(Eeprom, 1, new byte[] { 0x00 }, 0), "EEPROM pointer at 0");
            Simulation.TakeBus();
            byte[] expected = Enumerable.Range(0, length).Select(EepromByte).ToArray();
            byte[] back = Enumerable.Repeat((byte)0xEE, length).ToArray();
            Check(N.I2C_USB_Read(Eeprom, (byte)length, back, length - 1), $"read of {length} bytes");
            Check(Hex(back) == Hex(expected), $"read of {length} bytes: {Hex(back)}");
            CheckBus($"read of {length} bytes", Pieces("R A1", expected));
        }
    }

    static void TestStaging()
    {
        N.I2C_USB_ClearWriteBuffer();
        N.I2C_USB_FillBuffer(0x00);
        for (int i = 0; i < 7; i++) N.I2C_USB_FillBuffer((byte)(0x61 + i));
        Check(N.I2C_USB_WriteWithBuffer(Eeprom), "write of the staged bytes");
        CheckBus("staged write", "W A0 00 61 62 63 64 65; W A0 66 67");
        N.I2C_USB_ClearWriteBuffer();
        N.I2C_USB_FillBuffer(0x00);
        Check(N.I2C_USB_WriteWithBuffer(Eeprom), "staged pointer");
        Check(N.I2C_USB_ReadWithBuffer(Eeprom, 3), "read into the buffer");
        CheckBus("staged read", "W A0 00; R A1 61 62 63");
        N.I2C_USB_ClearReadPointer();
        Check(N.I2C_USB_GetBuffer() == 0x61, "first byte read");
        Check(N.I2C_USB_GetBuffer() == 0x62, "second byte read");
        Check(N.I2C_USB_GetBuffer() == 0x63, "third byte read");
        N.I2C_USB_ClearReadPointer();
        Check(N.I2C_USB_GetBuffer() == 0x61, "first byte again after the rewind");
        Check(N.I2C_USB_ReadWithBuffer(Eeprom, 1), "read of one more byte");
        Check(N.I2C_USB_GetBuffer() == 0x62, "a read leaves the read position");
        Simulation.TakeBus();
        Check(!N.I2C_USB_ReadWithBuffer(Eeprom, 130), "a read past the buffer");
        CheckCause("a read past the buffer", FailureCause.InvalidArguments);
        Check(!N.I2C_USB_WriteWithBuffer(NoChip), "staged write to no chip");
        CheckCause("staged write to no chip", FailureCause.NotAcknowledged);
        CheckBus("refused and failed staged transfers", "W 22 00 NAK");
    }

    static void TestClose()
    {
        N.I2C_USB_Close();
        Check(!N.I2C_USB_Opened(), "opened after the close");
        Check(!N.I2C_USB_Write(Eeprom, 1, new byte[] { 0x00 }, 0), "write after the close");
        CheckBus("after the close", "");
    }

    // The exception of type T that action throws, or null (a failed check).
    static T Throws<T>(string what, Action action) where T : Exception
    {
        try
        {
            action();
            Check(false, what + ": nothing thrown");
        }
        catch (T expected)
        {
            return expected;
        }
        catch (Exception other)
        {
            Check(false, $"{what}: {other.GetType().Name} thrown, expected {typeof(T).Name}");
        }
        return null;
    }

    static void TestAdapter()
    {
        Simulation.SimulatedAdapterAttach(0);
        Check(!Adapter.Present(), "Adapter.Present with no adapter");
        var missing = Throws<AdapterNotFoundException>("open with no adapter", () => new Adapter());
        Check(missing?.Cause == FailureCause.AdapterGone, "open with no adapter: cause " + missing?.Cause);
        Simulation.SimulatedAdapterAttach(1);
        Check(Adapter.Present(), "Adapter.Present");
        using (var adapter = new Adapter())
        {
            Check(N.I2C_USB_Opened(), "the Adapter opened the connection");
            adapter.Write(0x50, new byte[] { 0x10, 0xAB, 0xCD });
            CheckBus("Adapter.Write", "W A0 10 AB CD");
            byte[] read = adapter.WriteRead(0x50, new byte[] { 0x10 }, 2);
            Check(Hex(read) == "AB CD", "Adapter.WriteRead: " + Hex(read));
            CheckBus("Adapter.WriteRead", "W A0 10; R A1 AB CD");
            adapter.Write(0x27, new byte[] { 0x5A });
            Simulation.TakeBus();
            byte[] buffer = new byte[7];
            adapter.Read(0x27, buffer);
            CheckBus("Adapter.Read into an array", Pieces("R 4F", Enumerable.Repeat((byte)0x5A, 7).ToArray()));
            var noChip = Throws<TransferException>("write to no chip", () => adapter.Write(0x11, new byte[] { 1 }));
            Check(noChip?.Cause == FailureCause.NotAcknowledged, "write to no chip: cause " + noChip?.Cause);
            Check(noChip?.Message == "write of 1 byte to 0x11 failed: the chip did not acknowledge",
                  "write to no chip: " + noChip?.Message);
            CheckBus("Adapter.Write to no chip", "W 22 01 NAK");
            noChip = Throws<TransferException>("read from no chip", () => adapter.Read(0x11, 2));
            Check(noChip?.Cause == FailureCause.NotAcknowledged, "read from no chip: cause " + noChip?.Cause);
            CheckBus("Adapter.Read from no chip", "R 23 00 00 NAK");
            Throws<ArgumentOutOfRangeException>("address 0x78", () => adapter.Write(0x78, new byte[] { 1 }));
            Throws<ArgumentOutOfRangeException>("address 0x02", () => adapter.Read(0x02, 1));
            Throws<ArgumentOutOfRangeException>("count 0", () => adapter.Read(0x50, 0));
            Throws<ArgumentOutOfRangeException>("256 bytes", () => adapter.Write(0x50, new byte[256]));
            Throws<ArgumentNullException>("no data", () => adapter.Write(0x50, null));
            CheckBus("refused arguments", "");
            adapter.Dispose();
            Check(!N.I2C_USB_Opened(), "Dispose closed the connection");
            Throws<ObjectDisposedException>("write after Dispose", () => adapter.Write(0x50, new byte[] { 1 }));
        }
    }

    // The twelve exports as the library exports them: result and parameters.
    // The exports that leave a cause when they fail are read with SetLastError.
    static readonly (string Name, Type Result, string Parameters, bool Cause)[] Exports =
    {
        ("I2C_USB_Present", typeof(bool), "", true),
        ("I2C_USB_Open", typeof(bool), "", true),
        ("I2C_USB_Close", typeof(void), "", false),
        ("I2C_USB_Opened", typeof(bool), "", false),
        ("I2C_USB_Write", typeof(bool), "Byte address, Byte count, Byte[] data, Int32 lastIndex", true),
        ("I2C_USB_Read", typeof(bool), "Byte address, Byte count, Byte[] data, Int32 lastIndex", true),
        ("I2C_USB_FillBuffer", typeof(void), "Byte value", false),
        ("I2C_USB_WriteWithBuffer", typeof(bool), "Byte address", true),
        ("I2C_USB_ReadWithBuffer", typeof(bool), "Byte address, Byte count", true),
        ("I2C_USB_GetBuffer", typeof(byte), "", false),
        ("I2C_USB_ClearWriteBuffer", typeof(void), "", false),
        ("I2C_USB_ClearReadPointer", typeof(void), "", false),
    };

    static void TestDeclarations()
    {
        MethodInfo[] declared = typeof(N).GetMethods(BindingFlags.Public | BindingFlags.Static);
        Check(declared.Length == Exports.Length, $"{declared.Length} declarations, expected {Exports.Length}");
        foreach (var export in Exports)
        {
            MethodInfo method = declared.SingleOrDefault(m => m.Name == export.Name);
            if (method == null)
            {
                Check(false, export.Name + " is not declared");
                continue;
            }
            var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
            Check(import.Value == "MOZAVIN_I2C_USB" && import.ExactSpelling, export.Name + ": library and name");
            Check(import.CallingConvention == CallingConvention.StdCall, export.Name + ": stdcall on 32-bit Windows");
            Check(import.SetLastError == export.Cause, $"{export.Name}: SetLastError {import.SetLastError}");
            Check(method.ReturnType == export.Result, $"{export.Name}: result {method.ReturnType.Name}");
            string parameters = string.Join(", ", method.GetParameters().Select(p => p.ParameterType.Name + " " + p.Name));
            Check(parameters == export.Parameters, $"{export.Name}: parameters \"{parameters}\"");
            if (export.Result == typeof(bool))
            {
                var result = (MarshalAsAttribute)method.ReturnParameter
                    .GetCustomAttributes(typeof(MarshalAsAttribute), false).SingleOrDefault();
                Check(result?.Value == UnmanagedType.U1, export.Name + ": a one-byte result");
            }
        }
    }

    static int Main() => RunAll(TestDeclarations, TestClosed, TestWrites, TestReads, TestLengths, TestStaging,
        TestClose, TestAdapter);
}
