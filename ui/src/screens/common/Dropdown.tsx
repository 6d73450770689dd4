import { type KeyboardEvent, useEffect, useId, useLayoutEffect, useRef, useState } from "react";

export interface DropdownProps {
  value: string;
  options: readonly string[];
  onChange: (value: string) => void;
  disabled?: boolean;
  label: string;
}

/** The bottom edge that clips what is shown inside `el`: the window's, or a nearer scrolling box's. */
function visibleBottom(el: HTMLElement): number {
  let bottom = window.innerHeight;
  for (let a = el.parentElement; a; a = a.parentElement) {
    if (/(auto|scroll|hidden)/.test(getComputedStyle(a).overflowY)) bottom = Math.min(bottom, a.getBoundingClientRect().bottom);
  }
  return bottom;
}

/** The top edge that clips what is shown inside `el`. */
function visibleTop(el: HTMLElement): number {
  let top = 0;
  for (let a = el.parentElement; a; a = a.parentElement) {
    if (/(auto|scroll|hidden)/.test(getComputedStyle(a).overflowY)) top = Math.max(top, a.getBoundingClientRect().top);
  }
  return top;
}

/** A list to choose one text from, worked by pointer or by the keys on its button alone. */
export function Dropdown({ value, options, onChange, disabled = false, label }: DropdownProps) {
  const [open, setOpen] = useState(false);
  const [active, setActive] = useState(0);
  // The list opens upward when it would be cut off below and there is room above.
  const [up, setUp] = useState(false);
  const root = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLUListElement>(null);
  const listId = `${useId()}-list`;
  const valueIndex = Math.max(0, options.indexOf(value));
  const optionsKey = options.join("\u0000");

  useEffect(() => {
    if (open) setActive(valueIndex);
  }, [open, valueIndex, optionsKey]);

  useLayoutEffect(() => {
    if (!open || !root.current || !list.current) {
      setUp(false);
      return;
    }
    const button = root.current.getBoundingClientRect();
    const height = list.current.getBoundingClientRect().height + 6;
    const below = visibleBottom(root.current) - button.bottom;
    const above = button.top - visibleTop(root.current);
    setUp(below < height && above >= height);
  }, [open, optionsKey]);

  useEffect(() => {
    if (!open) return;
    const press = (e: PointerEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener("pointerdown", press);
    return () => document.removeEventListener("pointerdown", press);
  }, [open]);

  if (options.length <= 1) return <span className="select-static">{value || options[0] || "—"}</span>;

  const choose = (index: number) => {
    setOpen(false);
    const option = options[index];
    if (option !== undefined && option !== value) onChange(option);
  };

  const onKeyDown = (e: KeyboardEvent<HTMLButtonElement>) => {
    if (disabled) return;
    const last = options.length - 1;
    if (!open) {
      if (["Enter", " ", "ArrowDown", "ArrowUp"].includes(e.key)) {
        e.preventDefault();
        setOpen(true);
      }
      return;
    }
    switch (e.key) {
      case "Enter":
      case " ":
        e.preventDefault();
        choose(active);
        break;
      case "ArrowDown":
        e.preventDefault();
        setActive((i) => Math.min(last, i + 1));
        break;
      case "ArrowUp":
        e.preventDefault();
        setActive((i) => Math.max(0, i - 1));
        break;
      case "Home":
        e.preventDefault();
        setActive(0);
        break;
      case "End":
        e.preventDefault();
        setActive(last);
        break;
      case "Escape":
        e.preventDefault();
        setOpen(false);
        break;
      case "Tab":
        setOpen(false);
        break;
    }
  };

  return (
    <div className={open && up ? "select up" : "select"} ref={root}>
      <button
        type="button"
        className={open ? "select-button open" : "select-button"}
        role="combobox"
        aria-expanded={open}
        aria-controls={listId}
        aria-haspopup="listbox"
        aria-label={label}
        disabled={disabled}
        onClick={() => {
          if (!disabled) setOpen((o) => !o);
        }}
        onKeyDown={onKeyDown}
      >
        {value}
        <svg className="select-chevron" viewBox="0 0 10 6" aria-hidden="true">
          <path d="M1 1l4 4 4-4" />
        </svg>
      </button>
      {open && (
        <ul className="select-list" role="listbox" id={listId} ref={list}>
          {options.map((option, i) => {
            let cls = "select-option";
            if (i === active) cls += " active";
            if (option === value) cls += " chosen";
            return (
              <li
                key={`${i}:${option}`}
                role="option"
                aria-selected={option === value}
                className={cls}
                onMouseEnter={() => setActive(i)}
                onClick={() => choose(i)}
              >
                <span className="select-tick" aria-hidden="true">
                  {option === value ? "✓" : ""}
                </span>
                {option}
              </li>
            );
          })}
        </ul>
      )}
    </div>
  );
}
