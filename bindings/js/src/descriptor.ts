// SPDX-License-Identifier: MIT
// The report lengths a HID report descriptor declares, without the report
// id: the bits of every Input and every Output main item, summed per report
// id, the longest report of each kind.

export interface ReportLengths {
  inputLength: number;
  outputLength: number;
}

const MainInput = 0x8;
const MainOutput = 0x9;
const GlobalReportSize = 0x7;
const GlobalReportId = 0x8;
const GlobalReportCount = 0x9;
const GlobalPush = 0xa;
const GlobalPop = 0xb;
const LongItem = 0xfe;

interface Globals {
  size: number;
  count: number;
  id: number;
}

export function reportLengths(descriptor: Uint8Array): ReportLengths {
  const bits = { input: new Map<number, number>(), output: new Map<number, number>() };
  let globals: Globals = { size: 0, count: 0, id: 0 };
  const stack: Globals[] = [];
  for (let at = 0; at < descriptor.length; ) {
    const prefix = descriptor[at]!;
    if (prefix === LongItem) {
      at += 3 + (descriptor[at + 1] ?? 0);
      continue;
    }
    const length = [0, 1, 2, 4][prefix & 0x3]!;
    let value = 0;
    for (let i = 0; i < length; ++i) value |= (descriptor[at + 1 + i] ?? 0) << (8 * i);
    value >>>= 0;
    const type = (prefix >> 2) & 0x3;
    const tag = prefix >> 4;
    if (type === 0 && (tag === MainInput || tag === MainOutput)) {
      const kind = tag === MainInput ? bits.input : bits.output;
      kind.set(globals.id, (kind.get(globals.id) ?? 0) + globals.size * globals.count);
    } else if (type === 1) {
      if (tag === GlobalReportSize) globals.size = value;
      else if (tag === GlobalReportCount) globals.count = value;
      else if (tag === GlobalReportId) globals.id = value;
      else if (tag === GlobalPush) stack.push({ ...globals });
      else if (tag === GlobalPop) globals = stack.pop() ?? globals;
    }
    at += 1 + length;
  }
  const longest = (kind: Map<number, number>) => Math.ceil(Math.max(0, ...kind.values()) / 8);
  return { inputLength: longest(bits.input), outputLength: longest(bits.output) };
}
