// Small drawings shared by several screens.

/** The warning triangle with its exclamation, on a 12 by 12 box. */
export function WarningMark({ className }: { className: string }) {
  return (
    <svg className={className} viewBox="0 0 12 12" aria-hidden="true">
      <path d="M6 1l5 9.2H1z" />
      <path d="M6 4.6v2.6M6 8.6v.6" />
    </svg>
  );
}

/** A cross on a 12 by 12 box, for close buttons. */
export function CloseCross() {
  return (
    <svg viewBox="0 0 12 12" aria-hidden="true">
      <path d="M1 1l10 10M11 1L1 11" />
    </svg>
  );
}
