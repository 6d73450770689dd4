import type { ReactNode } from "react";

export interface BackdropProps {
  className: string;
  onDismiss: () => void;
  children: ReactNode;
}

/** The dimmed layer behind a dialog or drawer: a press on the layer itself, never on its content, dismisses. */
export function Backdrop({ className, onDismiss, children }: BackdropProps) {
  return (
    <div
      className={className}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onDismiss();
      }}
    >
      {children}
    </div>
  );
}
