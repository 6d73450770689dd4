// The friends panel's drawings, on an 18 by 18 box; the stylesheet gives them their strokes.
import type { ReactNode } from "react";

const Icon = ({ children }: { children: ReactNode }) => (
  <svg viewBox="0 0 18 18" aria-hidden="true">
    {children}
  </svg>
);

export const ListIcon = () => (
  <Icon>
    <path d="M3 5h12M3 9h12M3 13h8" />
  </Icon>
);

export const BubbleIcon = () => (
  <Icon>
    <path d="M3 4h12v8H7l-4 3z" />
  </Icon>
);

export const AddPersonIcon = () => (
  <Icon>
    <circle cx="7" cy="6.5" r="3" />
    <path d="M1.5 15c0-2.8 2.5-4.5 5.5-4.5s5.5 1.7 5.5 4.5" />
    <path d="M14.5 4.5v5M12 7h5" />
  </Icon>
);

export const IntoEdgeIcon = () => (
  <Icon>
    <path d="M2 9h10M8.5 5.5L12 9l-3.5 3.5" />
    <path d="M15.5 3.5v11" />
  </Icon>
);

export const OutOfEdgeIcon = () => (
  <Icon>
    <path d="M16 9H6M9.5 5.5L6 9l3.5 3.5" />
    <path d="M2.5 3.5v11" />
  </Icon>
);
