import { fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { ConfirmDialog } from "./ConfirmDialog";

function open(extra: Partial<Parameters<typeof ConfirmDialog>[0]> = {}) {
  const onConfirm = vi.fn();
  const onCancel = vi.fn();
  const view = render(
    <ConfirmDialog
      title="Sign out?"
      confirmLabel="Sign out"
      cancelLabel="Stay signed in"
      onConfirm={onConfirm}
      onCancel={onCancel}
      {...extra}
    >
      <p>Body text</p>
    </ConfirmDialog>,
  );
  return { onConfirm, onCancel, ...view };
}

describe("the confirm dialog", () => {
  it("is a modal alert dialog named by its title, cancel first and focused", () => {
    open();
    const dialog = screen.getByRole("alertdialog", { name: "Sign out?" });
    expect(dialog.getAttribute("aria-modal")).toBe("true");
    const buttons = screen.getAllByRole("button");
    expect(buttons.map((b) => b.textContent)).toEqual(["Stay signed in", "Sign out"]);
    expect(document.activeElement).toBe(buttons[0]);
    expect(buttons[0]!.className).toBe("ghost");
    expect(buttons[1]!.className).toBe("primary");
    expect(screen.getByText("Body text").closest(".confirm-body")).not.toBeNull();
  });

  it("danger tone and the raised form", () => {
    const { container } = open({ tone: "danger", above: true });
    expect(screen.getByRole("button", { name: "Sign out" }).className).toBe("primary danger");
    expect(container.firstElementChild!.className).toBe("modal-backdrop above");
  });

  it("Escape cancels", async () => {
    const { onCancel, onConfirm } = open();
    await userEvent.keyboard("{Escape}");
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(onConfirm).not.toHaveBeenCalled();
  });

  it("Escape stops cancelling once the dialog is gone", async () => {
    const { onCancel, unmount } = open();
    unmount();
    await userEvent.keyboard("{Escape}");
    expect(onCancel).not.toHaveBeenCalled();
  });

  it("a press on the backdrop cancels; a press inside the dialog does not", () => {
    const { onCancel, container } = open();
    fireEvent.mouseDown(screen.getByText("Body text"));
    fireEvent.mouseDown(screen.getByRole("alertdialog"));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.mouseDown(container.firstElementChild!);
    expect(onCancel).toHaveBeenCalledTimes(1);
  });

  it("the buttons call their operations", async () => {
    const { onCancel, onConfirm } = open();
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(onConfirm).toHaveBeenCalledTimes(1);
    await userEvent.click(screen.getByRole("button", { name: "Stay signed in" }));
    expect(onCancel).toHaveBeenCalledTimes(1);
  });
});
