// Text-to-number reading shared by the parsers and the configuration builder. The language's
// own numeric-literal reading is exactly the rule wanted: surrounding white space ignored, the
// empty text is 0, decimal with sign/fraction/exponent, unsigned 0x/0o/0b integers.

export function readNumber(text: string): number {
  return Number(text);
}

/** A whole number: a result without fraction (5.0 qualifies, 1.5 and NaN do not). */
export function readWholeNumber(text: string): number | null {
  const n = readNumber(text);
  return Number.isInteger(n) ? n : null;
}

export function readPort(text: string): number | null {
  const n = readWholeNumber(text);
  return n !== null && n >= 1 && n <= 65535 ? n : null;
}
