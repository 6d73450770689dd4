import { render, screen } from "@testing-library/react";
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
});
