import type { ReactNode } from "react";

export function Field(props: { label: string; hint: string; htmlFor?: string; children: ReactNode }) {
  return (
    <div className="field">
      <label htmlFor={props.htmlFor}>{props.label}</label>
      {props.children}
      <p className="field-hint">{props.hint}</p>
    </div>
  );
}

export function CheckRow(props: { text: string; hint: string; checked: boolean; onToggle: () => void }) {
  return (
    <label className="check">
      <input type="checkbox" checked={props.checked} onChange={props.onToggle} />
      <span>
        {props.text}
        <span className="check-hint">{props.hint}</span>
      </span>
    </label>
  );
}
