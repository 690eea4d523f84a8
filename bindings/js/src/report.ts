// SPDX-License-Identifier: MIT
// The adapter's identity and the reports exchanged with it: one output
// report per piece of a transfer and one input report answering it. Offsets
// count the report id in byte 0, as the library's do; a transport hands
// input reports over without that byte, so their offsets here are one less.

export const AdapterVendorId = 0x0451;
export const AdapterProductId = 0x3411;
/** Most data bytes that one piece, one report exchange, carries. */
export const PieceSize = 6;
/** The adapter's reports, without the report id, when nothing says otherwise. */
export const DefaultReportLength = 64;
/** Longest report the library accepts, with the report id. */
export const MaxReportLength = 201;

/** Output report offsets (byte 0 is the report id, always 0). */
export const Out = { ReportId: 0, Address: 1, Length: 2, Data: 3 } as const;
/** Input report offsets, as a transport delivers them: without the id. */
export const In = { Status: 0, ReadData: 2 } as const;

export const StatusFailed = 0x01;
export const ReadBit = 0x01;
