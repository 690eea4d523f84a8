// SPDX-License-Identifier: MIT
// The C# declarations of the handle library against its exports over two
// simulated adapters: the listing's records field by field, each handle
// reaching its own adapter (the bytes each call put on that adapter's
// simulated I2C bus, and none on the other's), the causes, and the
// HandleAdapter wrapper with its exceptions. The stdcall convention that
// 32-bit Windows needs cannot show in a call on 64-bit mono, so it is read
// from the declarations themselves, as are their names and parameters.
using System;
using static TestChecks;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Text;
using Mozavin.I2CUsb;
using N = Mozavin.I2CUsb.HandleNativeMethods;

static class HandlesSimulation
{
    [DllImport(N.LibraryName, CallingConvention = CallingConvention.Cdecl)]
    private static extern int SimulatedHandlesBus(int adapter, byte[] text, int room);

    // What crossed adapter 1 or 2's bus since the last look, then forgotten.
    public static string TakeBus(int adapter)
    {
        var text = new byte[8192];
        int length = SimulatedHandlesBus(adapter, text, text.Length);
        return Encoding.ASCII.GetString(text, 0, Math.Max(0, Math.Min(length, text.Length - 1)));
    }
}

static class HandlesBindingsTest
{
    const byte Eeprom = 0xA0, NoChip = 0x22;

    static void CheckCause(int seen, HandleCause expected, string what) =>
        Check(seen == (int)expected, $"{what}: cause {seen}, expected {(int)expected} ({expected})");

    static void CheckText(string seen, string expected, string what) =>
        Check(seen == expected, $"{what}: \"{seen}\", expected \"{expected}\"");

    static void CheckBus(int adapter, string expected, string what) =>
        CheckText(HandlesSimulation.TakeBus(adapter), expected, $"{what}: bus of adapter {adapter}");

    static void Throws<T>(Action call, string what, Func<T, bool> check = null) where T : Exception
    {
        try
        {
            call();
            Check(false, what + ": no exception");
        }
        catch (T error)
        {
            Check(check == null || check(error), $"{what}: {error.Message}");
        }
    }

    // The exports as exports.txt gives them, in C# types.
    static readonly (string Name, Type Result, string Parameters)[] Exports =
    {
        ("I2C_USBH_ListAdapters", typeof(int), "AdapterInfoRecord[] adapters, Int32 room, Int32& count"),
        ("I2C_USBH_Open", typeof(int), "Byte[] name, Int32& handle, UInt32& systemError"),
        ("I2C_USBH_Close", typeof(int), "Int32 handle"),
        ("I2C_USBH_SetTimeout", typeof(int), "Int32 handle, UInt32 milliseconds"),
        ("I2C_USBH_Write", typeof(int), "Int32 handle, Byte address, Int32 count, Byte[] data"),
        ("I2C_USBH_Read", typeof(int), "Int32 handle, Byte address, Int32 count, Byte[] data"),
        ("I2C_USBH_GetAdapter", typeof(int), "Int32 handle, AdapterInfoRecord& adapter"),
        ("I2C_USBH_CauseText", typeof(IntPtr), "Int32 cause"),
        ("I2C_USBH_Transaction", typeof(int),
            "Int32 handle, MessageRecord[] messages, Int32 count, Int32& failedMessage, Int32& done"),
    };

    static void TestDeclarations()
    {
        var declared = typeof(N).GetMethods(BindingFlags.Public | BindingFlags.Static);
        Check(declared.Length == Exports.Length, $"{declared.Length} exports declared, expected {Exports.Length}");
        foreach (var export in Exports)
        {
            var method = declared.SingleOrDefault(m => m.Name == export.Name);
            if (method == null)
            {
                Check(false, export.Name + " is not declared");
                continue;
            }
            var import = (DllImportAttribute)method.GetCustomAttributes(typeof(DllImportAttribute), false).Single();
            Check(import.Value == "MOZAVIN_I2C_USB_Handles" && import.ExactSpelling, export.Name + ": library and name");
            Check(import.CallingConvention == CallingConvention.StdCall, export.Name + ": stdcall on 32-bit Windows");
            Check(!import.SetLastError, export.Name + ": causes are results, not the last error");
            Check(method.ReturnType == export.Result, $"{export.Name}: result {method.ReturnType.Name}");
            string parameters = string.Join(", ", method.GetParameters().Select(p => p.ParameterType.Name + " " + p.Name));
            Check(parameters == export.Parameters, $"{export.Name}: parameters \"{parameters}\"");
        }
        Check(Marshal.SizeOf(typeof(MessageRecord)) == 2 * IntPtr.Size, "a message is two bytes, a word and a pointer");
        Check(Marshal.SizeOf(typeof(AdapterInfoRecord)) == 7 * AdapterInfoRecord.TextRoom + 4,
            "the record holds seven texts and an int");
    }

    static void TestListing()
    {
        CheckCause(N.I2C_USBH_ListAdapters(null, 0, out int count), HandleCause.Ok, "count only");
        Check(count == 2, $"count only: {count} adapters");
        CheckCause(N.I2C_USBH_ListAdapters(null, 1, out count), HandleCause.InvalidArguments, "room without records");

        var one = new AdapterInfoRecord[1];
        CheckCause(N.I2C_USBH_ListAdapters(one, 1, out count), HandleCause.Ok, "room for one");
        Check(count == 2, "room for one: the count is of all");
        CheckText(new AdapterListing(one[0]).Node, "/dev/hidraw1", "room for one: first node");

        var listed = HandleAdapter.List();
        Check(listed.Length == 2, $"{listed.Length} adapters listed");
        if (listed.Length != 2) return;
        CheckText(listed[0].Node, "/dev/hidraw1", "first node");
        CheckText(listed[0].Serial, "SN-A", "first serial");
        CheckText(listed[0].UsbPath, "usb-A/input0", "first USB path");
        CheckText(listed[0].Manufacturer, "Maker A", "first manufacturer");
        CheckText(listed[0].Product, "Adapter A", "first product");
        CheckText(listed[0].HidName, "HID A", "first HID name");
        CheckText(listed[0].Route, "hidraw", "first route");
        Check(listed[0].Accessible && listed[1].Accessible, "both accessible");
        CheckText(listed[1].Node, "/dev/hidraw2", "second node");
        CheckText(listed[1].Product, "Adapter B", "second product");
    }

    static void TestNativeHandles()
    {
        CheckCause(N.I2C_USBH_Open(Encoding.UTF8.GetBytes("usb-B/input0\0"), out int handle, out uint systemError),
            HandleCause.Ok, "open by USB path");
        Check(handle > 0 && systemError == 0, "open by USB path: a positive handle, no system error");
        CheckCause(N.I2C_USBH_GetAdapter(handle, out AdapterInfoRecord record), HandleCause.Ok, "its adapter");
        CheckText(new AdapterListing(record).Serial, "SN-B", "the adapter of the handle");

        CheckCause(N.I2C_USBH_Write(handle, Eeprom, 3, new byte[] { 0x30, 7, 8 }), HandleCause.Ok, "write");
        CheckBus(2, "W A0 30 07 08", "write");
        CheckBus(1, "", "write");
        CheckCause(N.I2C_USBH_Write(handle, Eeprom, 1, new byte[] { 0x30 }), HandleCause.Ok, "pointer");
        var cells = new byte[] { 0xEE, 0xEE, 0xEE };
        CheckCause(N.I2C_USBH_Read(handle, Eeprom, 2, cells), HandleCause.Ok, "read");
        Check(cells[0] == 7 && cells[1] == 8 && cells[2] == 0xEE, $"read: {cells[0]} {cells[1]} {cells[2]}");
        CheckBus(2, "W A0 30; R A1 07 08", "read");
        CheckCause(N.I2C_USBH_Write(handle, NoChip, 1, new byte[] { 1 }), HandleCause.NotAcknowledged, "no chip");
        CheckCause(N.I2C_USBH_Read(handle, Eeprom, 256, new byte[256]), HandleCause.InvalidArguments, "count 256");
        CheckCause(N.I2C_USBH_SetTimeout(handle, 250), HandleCause.Ok, "time-out");
        CheckCause(N.I2C_USBH_Close(handle), HandleCause.Ok, "close");
        CheckCause(N.I2C_USBH_Close(handle), HandleCause.NotOpen, "close twice");
        CheckCause(N.I2C_USBH_Open(Encoding.UTF8.GetBytes("SN-Z\0"), out handle, out systemError),
            HandleCause.NoAdapter, "a name no adapter has");
        HandlesSimulation.TakeBus(2);
    }

    static void TestHandleAdapter()
    {
        using (var first = new HandleAdapter("Adapter A"))
        using (var last = new HandleAdapter())
        {
            CheckText(first.Adapter.Node, "/dev/hidraw1", "opened by product");
            CheckText(last.Adapter.Node, "/dev/hidraw2", "opened with no name: the last one");
            first.Write(0x50, new byte[] { 0x40, 1, 2, 3, 4, 5, 6 });
            CheckBus(1, "W A0 40 01 02 03 04 05; W A0 06", "seven bytes in two pieces");
            CheckBus(2, "", "seven bytes in two pieces");
            last.TimeoutMs = 500;
            Throws<HandleException>(() => last.Write(0x11, new byte[] { 1 }), "no chip there",
                e => e.Cause == HandleCause.NotAcknowledged && e.Message.Contains("the chip did not acknowledge"));
            Throws<ArgumentOutOfRangeException>(() => last.Write(0x78, new byte[] { 1 }), "address past 0x77");
            Throws<ArgumentOutOfRangeException>(() => last.Read(0x50, 0), "count 0");
            HandlesSimulation.TakeBus(2);
            first.Dispose();
            Throws<ObjectDisposedException>(() => first.Write(0x50, new byte[] { 1 }), "write after dispose");
            last.Write(0x50, new byte[] { 0x40 });
            CheckText(Hex(last.Read(0x50, 2)), "00 00", "the other handle goes on, on its own adapter");
            last.Write(0x50, new byte[] { 0x48, 0xAB, 0xCD });
            HandlesSimulation.TakeBus(2);
            CheckText(Hex(last.WriteThenRead(0x50, new byte[] { 0x48 }, 2)), "AB CD", "a register read in one turn");
            CheckBus(2, "W A0 48; R A1 AB CD", "a register read in one turn");
            Throws<HandleException>(() => last.WriteThenRead(0x11, new byte[] { 0x48 }, 2), "a register read of no chip",
                e => e.Cause == HandleCause.NotAcknowledged);
            CheckBus(2, "W 22 48 NAK", "a register read of no chip ends at its write");
        }
        Throws<HandleException>(() => new HandleAdapter("nothing"), "a name no adapter has",
            e => e.Cause == HandleCause.NoAdapter);
        CheckText(HandleException.CauseText(HandleCause.NotOpen), "no connection is open", "cause text");
        CheckText(HandleException.CauseText((HandleCause)99), "unknown cause", "text of a number that is no cause");
    }

    static string Hex(byte[] data) => string.Join(" ", data.Select(b => b.ToString("X2")));

    static int Main() => RunAll(TestDeclarations, TestListing, TestNativeHandles, TestHandleAdapter);
}
