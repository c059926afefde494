// Copy buttons of the account and support pages: which value was copied last, for 1.5 s.

export const COPIED_MS = 1500;

export type ClipboardWrite = (text: string) => Promise<void>;

const systemClipboard: ClipboardWrite = (text) => navigator.clipboard.writeText(text);

/** Answers whether the text reached the clipboard; a refusal is only logged for developers. */
export async function copyText(text: string, write: ClipboardWrite = systemClipboard): Promise<boolean> {
  try {
    await write(text);
    return true;
  } catch (err) {
    console.error('clipboard:', err);
    return false;
  }
}

export class CopyMark<Key extends string> {
  /** The value copied last, while its confirmation shows. */
  last = $state<Key | null>(null);
  #timer: ReturnType<typeof setTimeout> | undefined;

  /** `writer` is asked at each copy; none means the system clipboard. */
  constructor(private readonly writer: () => ClipboardWrite | undefined = () => undefined) {}

  async copy(key: Key, text: string): Promise<void> {
    if (!(await copyText(text, this.writer() ?? systemClipboard))) return;
    this.last = key;
    clearTimeout(this.#timer);
    this.#timer = setTimeout(() => (this.last = null), COPIED_MS);
  }

  label(key: Key, idle = 'копировать'): string {
    return this.last === key ? 'скопировано' : idle;
  }

  dispose(): void {
    clearTimeout(this.#timer);
  }
}
