// The payment shortcut: copy the invite code (the cabinet asks for it), then open the payment page.

export interface RenewalDeps {
  inviteCode(): string | null;
  renewUrl(): string | undefined;
  cabinetUrl: string;
  copy(text: string): Promise<void>;
  openExternal(url: string): Promise<void>;
}

/** Answers whether the code was copied, so the caller can confirm it. */
export async function openRenewal(deps: RenewalDeps): Promise<boolean> {
  let copied = false;
  const code = deps.inviteCode();
  if (code) {
    try {
      await deps.copy(code);
      copied = true;
    } catch {
      // Without the clipboard the user can still type the code in the cabinet.
    }
  }
  const renew = deps.renewUrl();
  try {
    await deps.openExternal(renew ? renew : deps.cabinetUrl);
  } catch {
    // Nothing to show: the page simply did not open.
  }
  return copied;
}
