import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import type { Toast } from "../state/toast";
import { Toasts } from "./Toasts";

describe("the toast stack", () => {
  it("draws nothing while the list is empty", () => {
    const { container } = render(<Toasts toasts={[]} onDismiss={vi.fn()} onError={vi.fn()} />);
    expect(container.innerHTML).toBe("");
  });

  it("draws each toast in order as a polite status, error toasts marked bad", () => {
    const toasts: Toast[] = [
      { id: 1, body: "plain" },
      { id: 2, body: "failed", tone: "bad" },
    ];
    render(<Toasts toasts={toasts} onDismiss={vi.fn()} onError={vi.fn()} />);
    const stack = screen.getByRole("status");
    expect(stack.className).toBe("toasts");
    expect(stack.getAttribute("aria-live")).toBe("polite");
    expect([...stack.children].map((c) => [c.className, c.querySelector(".toast-body")!.textContent])).toEqual([
      ["toast", "plain"],
      ["toast bad", "failed"],
    ]);
  });

  it("shows outside text as text, never as markup", () => {
    render(<Toasts toasts={[{ id: 1, body: "<img src=x onerror=alert(1)>" }]} onDismiss={vi.fn()} onError={vi.fn()} />);
    expect(screen.getByText("<img src=x onerror=alert(1)>")).toBeTruthy();
    expect(document.querySelector(".toast img")).toBeNull();
  });

  it("dismiss removes by id", async () => {
    const onDismiss = vi.fn();
    render(<Toasts toasts={[{ id: 7, body: "x" }]} onDismiss={onDismiss} onError={vi.fn()} />);
    await userEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(onDismiss).toHaveBeenCalledWith(7);
  });

  it("runs the action; a failing action sends its text to onError and leaves the toast", async () => {
    const onError = vi.fn();
    const onDismiss = vi.fn();
    const run = vi.fn().mockRejectedValue("could not open");
    render(
      <Toasts toasts={[{ id: 3, body: "ready", action: { label: "Restart now", run } }]} onDismiss={onDismiss} onError={onError} />,
    );
    await userEvent.click(screen.getByRole("button", { name: "Restart now" }));
    expect(run).toHaveBeenCalledTimes(1);
    expect(onError).toHaveBeenCalledWith("could not open");
    expect(onDismiss).not.toHaveBeenCalled();
  });

  it("a throwing synchronous action is reported too", async () => {
    const onError = vi.fn();
    const run = () => {
      throw new Error("boom");
    };
    render(<Toasts toasts={[{ id: 3, body: "b", action: { label: "Go", run } }]} onDismiss={vi.fn()} onError={onError} />);
    await userEvent.click(screen.getByRole("button", { name: "Go" }));
    expect(onError).toHaveBeenCalledWith("boom");
  });

  it("stands above an open dialog only while one is open", () => {
    const view = render(<Toasts toasts={[{ id: 1, body: "could not save" }]} onDismiss={vi.fn()} onError={vi.fn()} above />);
    expect(screen.getByRole("status").className).toBe("toasts above");
    view.rerender(<Toasts toasts={[{ id: 1, body: "could not save" }]} onDismiss={vi.fn()} onError={vi.fn()} />);
    expect(screen.getByRole("status").className).toBe("toasts");
  });

  it("keeps every toast in its place while the pointer rests on the stack", () => {
    const onHold = vi.fn();
    const a: Toast = { id: 1, body: "a" };
    const b: Toast = { id: 2, body: "b" };
    const c: Toast = { id: 3, body: "c" };
    const draw = (list: Toast[]) => <Toasts toasts={list} onDismiss={vi.fn()} onError={vi.fn()} onHold={onHold} />;
    const view = render(draw([a, b]));
    const stack = screen.getByRole("status");
    fireEvent.mouseEnter(stack);
    expect(onHold).toHaveBeenLastCalledWith(true);
    expect(stack.className).toBe("toasts held");
    // The first goes and a new one comes: the second stays where it was, the new one waits.
    view.rerender(draw([b, c]));
    const shown = () => [...stack.children].map((t) => [t.className, t.textContent]);
    expect(shown()).toEqual([
      ["toast gone", "a"],
      ["toast", "b"],
    ]);
    const ghost = stack.children[0]!;
    expect(ghost.getAttribute("aria-hidden")).toBe("true");
    expect((ghost.querySelector(".toast-close") as HTMLButtonElement).tabIndex).toBe(-1);
    fireEvent.mouseLeave(stack);
    expect(onHold).toHaveBeenLastCalledWith(false);
    expect(shown()).toEqual([
      ["toast", "b"],
      ["toast", "c"],
    ]);
    expect(stack.className).toBe("toasts");
  });

  it("a click on a toast that went while held dismisses nothing", () => {
    const onDismiss = vi.fn();
    const view = render(<Toasts toasts={[{ id: 1, body: "a" }]} onDismiss={onDismiss} onError={vi.fn()} />);
    fireEvent.mouseEnter(screen.getByRole("status"));
    view.rerender(<Toasts toasts={[]} onDismiss={onDismiss} onError={vi.fn()} />);
    fireEvent.click(document.querySelector(".toast.gone .toast-close")!);
    expect(onDismiss).not.toHaveBeenCalled();
  });
});

