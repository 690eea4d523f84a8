// SPDX-License-Identifier: MIT
// MOZAVIN_I2C_USB_Handles: several USB HID adapters 0451:3411 open at once,
// each through a handle.
//
// Add this file to a C# project (C# 7.3 or later, .NET Framework, .NET or
// mono), beside MozavinI2CUsb.cs or on its own. HandleNativeMethods declares
// the handle library's eight exports exactly as it exports them;
// HandleAdapter wraps one handle with argument checks and exceptions, and
// HandleAdapter.List gives the adapters present.
//
// The program loads MOZAVIN_I2C_USB_Handles.dll on Windows,
// libMOZAVIN_I2C_USB_Handles.so on Linux. A 32-bit program needs the 32-bit
// DLL, a 64-bit program the 64-bit one.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace Mozavin.I2CUsb
{
    /// <summary>Why a call of the handle library failed: its result, number for number.</summary>
    public enum HandleCause
    {
        Ok = 0,
        NotAcknowledged = 1,  // the chip did not acknowledge a piece
        TimedOut = 2,         // no answer within the handle's time-out
        AdapterGone = 3,      // the adapter was unplugged: close the handle
        AdapterBusy = 4,      // another program held the adapter past the time-out
        NotOpen = 5,          // no open handle has this number
        InvalidArguments = 6, // the call broke the function's limits; nothing was sent
        ReportsDoNotFit = 7,  // the adapter's reports cannot carry a piece
        NoAdapter = 8,        // no adapter was found, or none that the name names
        ServicesUnbound = 9,  // the system's HID services could not be bound
        ExchangeFailed = 10,  // a report could not be sent or received
        SystemError = 11,     // the system refused to open the adapter
    }

    /// <summary>
    /// One adapter as the library lists it (I2C_USBH_AdapterInfo): seven
    /// zero-terminated UTF-8 texts of TextRoom bytes each, then 1 when the
    /// node opens for reading and writing. Empty texts are what the system
    /// does not give: Windows gives no USB path, HID name or route.
    /// </summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct AdapterInfoRecord
    {
        public const int TextRoom = 512;

        [MarshalAs(UnmanagedType.ByValArray, SizeConst = TextRoom)] public byte[] Node;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = TextRoom)] public byte[] Serial;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = TextRoom)] public byte[] UsbPath;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = TextRoom)] public byte[] Manufacturer;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = TextRoom)] public byte[] Product;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = TextRoom)] public byte[] HidName;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = TextRoom)] public byte[] Route;
        public int Accessible;
    }

    /// <summary>
    /// One message of a transaction (I2C_USBH_Message): Count bytes (1 to
    /// 255) written from Data to the chip at Address, or read into Data when
    /// Read is 1. Data points to memory that stays put during the call.
    /// </summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct MessageRecord
    {
        public const int MaxMessages = 42;

        public byte Address;
        public byte Read;
        public ushort Count;
        public IntPtr Data;
    }

    /// <summary>
    /// The nine exports. Every one returns a HandleCause as an int; the
    /// library leaves GetLastError alone. An address is the byte that travels
    /// on the bus, the 7-bit chip address in bits 7 to 1, bit 0 set by the
    /// library; a transfer is 1 to 255 bytes, cut into pieces of at most 6.
    /// Calls on different handles may run on parallel threads.
    /// </summary>
    /// <remarks>
    /// StdCall is the exports' convention on 32-bit Windows; on 64-bit
    /// Windows and on Linux the runtime ignores it and uses the platform's
    /// one C convention, which is the library's there.
    /// </remarks>
    public static class HandleNativeMethods
    {
        public const string LibraryName = "MOZAVIN_I2C_USB_Handles";
        private const CallingConvention Convention = CallingConvention.StdCall;

        /// <summary>Sets count to the adapters present and fills the first room of them.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern int I2C_USBH_ListAdapters([In, Out] AdapterInfoRecord[] adapters, int room, out int count);

        /// <summary>Opens the adapter name names (null: the last one found) and sets handle.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern int I2C_USBH_Open(byte[] name, out int handle, out uint systemError);

        /// <summary>Closes the handle.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern int I2C_USBH_Close(int handle);

        /// <summary>The handle's longest wait for an answer, in milliseconds; 0 waits without a limit.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern int I2C_USBH_SetTimeout(int handle, uint milliseconds);

        /// <summary>Writes count bytes of data to address.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern int I2C_USBH_Write(int handle, byte address, int count, [In] byte[] data);

        /// <summary>Reads count bytes from address into data, which must hold count bytes.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern int I2C_USBH_Read(int handle, byte address, int count, [In, Out] byte[] data);

        /// <summary>The listing of the adapter the handle has open, as it was when it opened.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern int I2C_USBH_GetAdapter(int handle, out AdapterInfoRecord adapter);

        /// <summary>A short English text for a cause (a static zero-terminated string).</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern IntPtr I2C_USBH_CauseText(int cause);

        /// <summary>
        /// Runs count messages in one turn on the adapter; on a failure
        /// failedMessage is the message that failed and done its bytes done.
        /// </summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern int I2C_USBH_Transaction(int handle, [In] MessageRecord[] messages, int count,
            out int failedMessage, out int done);
    }

    /// <summary>One adapter present, with its texts as strings.</summary>
    public sealed class AdapterListing
    {
        public AdapterListing(AdapterInfoRecord record)
        {
            Node = Text(record.Node);
            Serial = Text(record.Serial);
            UsbPath = Text(record.UsbPath);
            Manufacturer = Text(record.Manufacturer);
            Product = Text(record.Product);
            HidName = Text(record.HidName);
            Route = Text(record.Route);
            Accessible = record.Accessible != 0;
        }

        public string Node { get; }
        public string Serial { get; }
        public string UsbPath { get; }
        public string Manufacturer { get; }
        public string Product { get; }
        /// <summary>Linux: the HID device's name.</summary>
        public string HidName { get; }
        /// <summary>Linux: "hidraw", or "/dev/i2c-5 (kernel driver)" while the kernel driver holds the adapter.</summary>
        public string Route { get; }
        /// <summary>True when the node opens for reading and writing.</summary>
        public bool Accessible { get; }

        private static string Text(byte[] text)
        {
            int length = Array.IndexOf(text, (byte)0);
            return Encoding.UTF8.GetString(text, 0, length < 0 ? text.Length : length);
        }
    }

    /// <summary>An error of the handle library, with its cause.</summary>
    public class HandleException : Exception
    {
        public HandleException(string what, HandleCause cause, uint systemError = 0)
            : base($"{what}: {CauseText(cause)}" + (systemError != 0 ? $" (system error {systemError})" : ""))
        {
            Cause = cause;
            SystemError = systemError;
        }

        public HandleCause Cause { get; }
        public uint SystemError { get; }

        /// <summary>The library's text for a cause.</summary>
        public static string CauseText(HandleCause cause)
        {
            IntPtr text = HandleNativeMethods.I2C_USBH_CauseText((int)cause);
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0) length++;
            var bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return Encoding.UTF8.GetString(bytes);
        }
    }

    /// <summary>
    /// One handle on one adapter, opened by the constructor and closed by
    /// Dispose. Chip addresses are 7-bit (0x03 to 0x77). Several may be open
    /// at once, on one adapter or several; their transfers take turns.
    /// </summary>
    public sealed class HandleAdapter : IDisposable
    {
        public const int FirstAddress = 0x03;
        public const int LastAddress = 0x77;
        public const int MaxCount = 255;

        private readonly int handle;
        private bool disposed;

        /// <summary>The adapters present, in the order the library looks at them.</summary>
        public static AdapterListing[] List()
        {
            Check(HandleNativeMethods.I2C_USBH_ListAdapters(null, 0, out int count), "listing the adapters");
            var records = new AdapterInfoRecord[count];
            Check(HandleNativeMethods.I2C_USBH_ListAdapters(records, records.Length, out count), "listing the adapters");
            var adapters = new AdapterListing[Math.Min(count, records.Length)];
            for (int i = 0; i < adapters.Length; i++) adapters[i] = new AdapterListing(records[i]);
            return adapters;
        }

        /// <summary>
        /// Opens the last adapter whose node, serial number, USB path,
        /// manufacturer or product is name; null or "" opens the last one found.
        /// </summary>
        public HandleAdapter(string name = null)
        {
            byte[] text = string.IsNullOrEmpty(name) ? null : Encoding.UTF8.GetBytes(name + "\0");
            var cause = (HandleCause)HandleNativeMethods.I2C_USBH_Open(text, out handle, out uint systemError);
            if (cause != HandleCause.Ok)
                throw new HandleException(string.IsNullOrEmpty(name) ? "opening an adapter" : $"opening \"{name}\"",
                    cause, systemError);
        }

        /// <summary>The adapter this handle has open, as it was listed when it opened.</summary>
        public AdapterListing Adapter
        {
            get
            {
                CheckOpen();
                Check(HandleNativeMethods.I2C_USBH_GetAdapter(handle, out AdapterInfoRecord record), "the handle's adapter");
                return new AdapterListing(record);
            }
        }

        /// <summary>The longest wait for an answer, in milliseconds; 0 waits without a limit.</summary>
        public uint TimeoutMs
        {
            set
            {
                CheckOpen();
                Check(HandleNativeMethods.I2C_USBH_SetTimeout(handle, value), "setting the time-out");
            }
        }

        /// <summary>Writes data to the chip at address.</summary>
        public void Write(int address, byte[] data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            int count = Count(data.Length, nameof(data));
            byte addressByte = AddressByte(address);
            CheckOpen();
            Check(HandleNativeMethods.I2C_USBH_Write(handle, addressByte, count, data),
                $"write of {Bytes(count)} to 0x{address:x2}");
        }

        /// <summary>Reads count bytes from the chip at address.</summary>
        public byte[] Read(int address, int count)
        {
            var data = new byte[Count(count, nameof(count))];
            byte addressByte = AddressByte(address);
            CheckOpen();
            Check(HandleNativeMethods.I2C_USBH_Read(handle, addressByte, count, data),
                $"read of {Bytes(count)} from 0x{address:x2}");
            return data;
        }

        /// <summary>
        /// Writes write to the chip at address, then reads count bytes from
        /// it, in one turn on the adapter: a register read that no other
        /// program can come between.
        /// </summary>
        public byte[] WriteThenRead(int address, byte[] write, int count)
        {
            if (write == null) throw new ArgumentNullException(nameof(write));
            int writeCount = Count(write.Length, nameof(write));
            var data = new byte[Count(count, nameof(count))];
            byte addressByte = AddressByte(address);
            CheckOpen();
            GCHandle written = GCHandle.Alloc(write, GCHandleType.Pinned);
            GCHandle read = GCHandle.Alloc(data, GCHandleType.Pinned);
            try
            {
                var messages = new[]
                {
                    new MessageRecord { Address = addressByte, Read = 0, Count = (ushort)writeCount,
                        Data = written.AddrOfPinnedObject() },
                    new MessageRecord { Address = addressByte, Read = 1, Count = (ushort)count,
                        Data = read.AddrOfPinnedObject() },
                };
                Check(HandleNativeMethods.I2C_USBH_Transaction(handle, messages, messages.Length, out _, out _),
                    $"write of {Bytes(writeCount)} then read of {Bytes(count)} at 0x{address:x2}");
            }
            finally
            {
                written.Free();
                read.Free();
            }
            return data;
        }

        /// <summary>Closes the handle.</summary>
        public void Dispose()
        {
            if (disposed) return;
            disposed = true;
            HandleNativeMethods.I2C_USBH_Close(handle);
        }

        private static void Check(int result, string what)
        {
            if (result != (int)HandleCause.Ok) throw new HandleException(what + " failed", (HandleCause)result);
        }

        private static string Bytes(int count) => count == 1 ? "1 byte" : $"{count} bytes";

        private void CheckOpen()
        {
            if (disposed) throw new ObjectDisposedException(nameof(HandleAdapter));
        }

        private static byte AddressByte(int address)
        {
            if (address < FirstAddress || address > LastAddress)
                throw new ArgumentOutOfRangeException(nameof(address), address,
                    "chip addresses are 7-bit, 0x03 to 0x77");
            return (byte)(address << 1);
        }

        private static int Count(int count, string name)
        {
            if (count < 1 || count > MaxCount)
                throw new ArgumentOutOfRangeException(name, count, "transfers are 1 to 255 bytes");
            return count;
        }
    }
}
