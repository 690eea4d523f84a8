// SPDX-License-Identifier: MIT
// MOZAVIN_I2C_USB: I2C transfers through the USB HID adapter 0451:3411.
//
// Add this file to a C# project (C# 7.3 or later, .NET Framework, .NET or
// mono). NativeMethods declares the library's twelve exports exactly as it
// exports them; Adapter wraps them with argument checks and exceptions.
//
// The program loads MOZAVIN_I2C_USB.dll on Windows, libMOZAVIN_I2C_USB.so on
// Linux. A 32-bit program (x86, or AnyCPU with "Prefer 32-bit") needs the
// 32-bit DLL, a 64-bit program the 64-bit one.
using System;
using System.Runtime.InteropServices;

namespace Mozavin.I2CUsb
{
    /// <summary>
    /// The twelve exports. Results are one byte (0 false, 1 true); an address
    /// is the byte that travels on the bus, the 7-bit chip address in bits 7
    /// to 1 (0xA0 for the chip 0x50), bit 0 set by the library; a data array
    /// is passed as the array and the index of its last byte (Length - 1):
    /// a write whose count exceeds Length sends nothing and returns false, a
    /// read trusts its count, so data must have room for count bytes (Adapter
    /// sizes its arrays itself). Transfers are cut into pieces of at
    /// most 6 bytes, each a bus transaction of its own. The library keeps one
    /// connection per process and has no lock: call it from one thread at a
    /// time.
    /// </summary>
    /// <remarks>
    /// StdCall is the exports' convention on 32-bit Windows; on 64-bit
    /// Windows and on Linux the runtime ignores it and uses the platform's
    /// one C convention, which is the library's there. After a false result
    /// of the six exports declared with SetLastError,
    /// Marshal.GetLastWin32Error() gives the cause the library left
    /// (GetLastError on Windows, errno elsewhere; see FailureCauses).
    /// </remarks>
    public static class NativeMethods
    {
        public const string LibraryName = "MOZAVIN_I2C_USB";
        private const CallingConvention Convention = CallingConvention.StdCall;

        /// <summary>Looks for the adapter; true if one was found. Opens nothing.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true, SetLastError = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool I2C_USB_Present();

        /// <summary>Closes any open connection, finds the adapter afresh and opens it.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true, SetLastError = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool I2C_USB_Open();

        /// <summary>Closes the connection if one is open.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern void I2C_USB_Close();

        /// <summary>True while a connection is open.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool I2C_USB_Opened();

        /// <summary>Writes the first count bytes of data to address.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true, SetLastError = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool I2C_USB_Write(byte address, byte count, [In] byte[] data, int lastIndex);

        /// <summary>Reads count bytes from address into the first bytes of data, which must hold count bytes.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true, SetLastError = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool I2C_USB_Read(byte address, byte count, [In, Out] byte[] data, int lastIndex);

        /// <summary>Appends one byte to the 129-byte write buffer.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern void I2C_USB_FillBuffer(byte value);

        /// <summary>Writes the bytes staged in the write buffer to address; they stay staged.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true, SetLastError = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool I2C_USB_WriteWithBuffer(byte address);

        /// <summary>Reads count bytes (at most 129) from address into the read buffer.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true, SetLastError = true)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool I2C_USB_ReadWithBuffer(byte address, byte count);

        /// <summary>The byte of the read buffer at the read position; advances the position.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern byte I2C_USB_GetBuffer();

        /// <summary>Empties the write buffer.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern void I2C_USB_ClearWriteBuffer();

        /// <summary>Rewinds the read position to the first byte of the read buffer.</summary>
        [DllImport(LibraryName, CallingConvention = Convention, ExactSpelling = true)]
        public static extern void I2C_USB_ClearReadPointer();
    }

    /// <summary>Why a call of the library failed.</summary>
    public enum FailureCause
    {
        /// <summary>A code the library does not leave, such as the system's own code of a failed open.</summary>
        Other,
        /// <summary>The adapter failed a piece: the chip did not acknowledge.</summary>
        NotAcknowledged,
        /// <summary>No answer of the adapter within the time-out.</summary>
        TimedOut,
        /// <summary>The adapter was unplugged, or none was found.</summary>
        AdapterGone,
        /// <summary>Another program held the adapter too long.</summary>
        AdapterBusy,
        /// <summary>No connection is open.</summary>
        NotOpen,
        /// <summary>The arguments break the export's limits.</summary>
        InvalidArguments,
        /// <summary>The adapter's reports cannot carry a piece.</summary>
        ReportsDoNotFit,
        /// <summary>A report could not be sent or received.</summary>
        ExchangeFailed,
        /// <summary>The system's HID services could not be bound.</summary>
        ServicesUnbound,
    }

    /// <summary>The causes the library leaves, by their code on this system, as library/failures.txt gives them.</summary>
    public static class FailureCauses
    {
        private static readonly bool Windows = Environment.OSVersion.Platform == PlatformID.Win32NT;

        /// <summary>The cause of a code from Marshal.GetLastWin32Error().</summary>
        public static FailureCause Of(int code)
        {
            if (Windows)
            {
                switch (code)
                {
                    case 31: return FailureCause.NotAcknowledged;    // ERROR_GEN_FAILURE
                    case 121: return FailureCause.TimedOut;          // ERROR_SEM_TIMEOUT
                    case 1167: return FailureCause.AdapterGone;      // ERROR_DEVICE_NOT_CONNECTED
                    case 170: return FailureCause.AdapterBusy;       // ERROR_BUSY
                    case 21: return FailureCause.NotOpen;            // ERROR_NOT_READY
                    case 87: return FailureCause.InvalidArguments;   // ERROR_INVALID_PARAMETER
                    case 13: return FailureCause.ReportsDoNotFit;    // ERROR_INVALID_DATA
                    case 126: return FailureCause.ServicesUnbound;   // ERROR_MOD_NOT_FOUND
                    case 1117: return FailureCause.ExchangeFailed;   // ERROR_IO_DEVICE
                }
            }
            else
            {
                switch (code)
                {
                    case 6: return FailureCause.NotAcknowledged;     // ENXIO
                    case 110: return FailureCause.TimedOut;          // ETIMEDOUT
                    case 19: return FailureCause.AdapterGone;        // ENODEV
                    case 16: return FailureCause.AdapterBusy;        // EBUSY
                    case 107: return FailureCause.NotOpen;           // ENOTCONN
                    case 22: return FailureCause.InvalidArguments;   // EINVAL
                    case 90: return FailureCause.ReportsDoNotFit;    // EMSGSIZE
                    case 38: return FailureCause.ServicesUnbound;    // ENOSYS
                    case 5: return FailureCause.ExchangeFailed;      // EIO
                }
            }
            return FailureCause.Other;
        }

        /// <summary>A few words for a message: "the chip did not acknowledge".</summary>
        public static string Describe(FailureCause cause, int code)
        {
            switch (cause)
            {
                case FailureCause.NotAcknowledged: return "the chip did not acknowledge";
                case FailureCause.TimedOut: return "no answer within the time-out";
                case FailureCause.AdapterGone: return "adapter unplugged";
                case FailureCause.AdapterBusy: return "another program holds the adapter";
                case FailureCause.NotOpen: return "no connection is open";
                case FailureCause.InvalidArguments: return "the library refused the arguments";
                case FailureCause.ReportsDoNotFit: return "the adapter's reports have a length the library cannot use";
                case FailureCause.ServicesUnbound: return "the system's HID services could not be bound";
                case FailureCause.ExchangeFailed: return "a report could not be exchanged with the adapter";
                default: return "system error " + code;
            }
        }
    }

    /// <summary>Base class of the errors that Adapter raises.</summary>
    public class I2CUsbException : Exception
    {
        public I2CUsbException(string message, int errorCode) : base(message)
        {
            ErrorCode = errorCode;
            Cause = FailureCauses.Of(errorCode);
        }

        /// <summary>The code the library left: GetLastError() on Windows, errno elsewhere.</summary>
        public int ErrorCode { get; }

        /// <summary>The cause that code stands for.</summary>
        public FailureCause Cause { get; }
    }

    /// <summary>No adapter could be opened: none attached, or it is in use.</summary>
    public class AdapterNotFoundException : I2CUsbException
    {
        public AdapterNotFoundException(string message, int errorCode) : base(message, errorCode) { }
    }

    /// <summary>The adapter is open but a transfer failed: no chip answered, or an exchange failed.</summary>
    public class TransferException : I2CUsbException
    {
        public TransferException(string message, int errorCode) : base(message, errorCode) { }
    }

    /// <summary>
    /// The process's one connection to the adapter, opened by the constructor
    /// and closed by Dispose. Chip addresses are 7-bit (0x03 to 0x77); the
    /// adapter has no repeated start, so WriteRead is a write and then a
    /// separate read. Calls are serialised by a lock.
    /// </summary>
    public sealed class Adapter : IDisposable
    {
        public const int FirstAddress = 0x03;
        public const int LastAddress = 0x77;
        public const int MaxCount = 255;

        private static readonly object Lock = new object();
        private bool disposed;

        /// <summary>True when an adapter is attached. Opens nothing.</summary>
        public static bool Present()
        {
            lock (Lock) return NativeMethods.I2C_USB_Present();
        }

        /// <summary>Opens the adapter; raises AdapterNotFoundException when it cannot.</summary>
        public Adapter()
        {
            lock (Lock)
            {
                if (NativeMethods.I2C_USB_Open()) return;
                int code = Marshal.GetLastWin32Error();
                throw new AdapterNotFoundException(NativeMethods.I2C_USB_Present()
                    ? "the adapter 0451:3411 was found but could not be opened: " +
                      FailureCauses.Describe(FailureCauses.Of(code), code)
                    : "no adapter 0451:3411 found", code);
            }
        }

        /// <summary>Writes data to the chip at address.</summary>
        public void Write(int address, byte[] data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            byte count = Count(data.Length, nameof(data));
            byte addressByte = AddressByte(address);
            lock (Lock)
            {
                CheckOpen();
                if (!NativeMethods.I2C_USB_Write(address: addressByte, count: count, data: data,
                                                 lastIndex: data.Length - 1))
                    throw Failed($"write of {Bytes(count)} to 0x{address:x2}");
            }
        }

        /// <summary>Reads count bytes from the chip at address.</summary>
        public byte[] Read(int address, int count)
        {
            byte[] data = new byte[Count(count, nameof(count))];
            Read(address, data);
            return data;
        }

        /// <summary>Fills data, whole, from the chip at address.</summary>
        public void Read(int address, byte[] data)
        {
            if (data == null) throw new ArgumentNullException(nameof(data));
            byte count = Count(data.Length, nameof(data));
            byte addressByte = AddressByte(address);
            lock (Lock)
            {
                CheckOpen();
                if (!NativeMethods.I2C_USB_Read(address: addressByte, count: count, data: data,
                                                lastIndex: data.Length - 1))
                    throw Failed($"read of {Bytes(count)} from 0x{address:x2}");
            }
        }

        /// <summary>Writes data, then reads count bytes, from the chip at address.</summary>
        public byte[] WriteRead(int address, byte[] data, int count)
        {
            Write(address, data);
            return Read(address, count);
        }

        /// <summary>Closes the connection.</summary>
        public void Dispose()
        {
            lock (Lock)
            {
                if (disposed) return;
                disposed = true;
                NativeMethods.I2C_USB_Close();
            }
        }

        private static string Bytes(int count) => count == 1 ? "1 byte" : $"{count} bytes";

        // What failed, with the cause the library left for it.
        private static TransferException Failed(string what)
        {
            int code = Marshal.GetLastWin32Error();
            return new TransferException($"{what} failed: {FailureCauses.Describe(FailureCauses.Of(code), code)}", code);
        }

        private void CheckOpen()
        {
            if (disposed) throw new ObjectDisposedException(nameof(Adapter));
        }

        private static byte AddressByte(int address)
        {
            if (address < FirstAddress || address > LastAddress)
                throw new ArgumentOutOfRangeException(nameof(address), address,
                    "chip addresses are 7-bit, 0x03 to 0x77");
            return (byte)(address << 1);
        }

        private static byte Count(int count, string name)
        {
            if (count < 1 || count > MaxCount)
                throw new ArgumentOutOfRangeException(name, count, "transfers are 1 to 255 bytes");
            return (byte)count;
        }
    }
}
