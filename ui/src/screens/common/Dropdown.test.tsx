import { render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { Avatar } from "./Avatar";
import { Dropdown } from "./Dropdown";

describe("the dropdown", () => {
  it.each([
    [[], "stable", "stable"],
    [["beta"], "", "beta"],
    [[], "", "—"],
  ])("with options %j shows plain text", (options, value, text) => {
    render(<Dropdown value={value} options={options} onChange={() => {}} label="Channel" />);
    expect(document.querySelector("span.select-static")!.textContent).toBe(text);
    expect(screen.queryByRole("combobox")).toBeNull();
  });

  it("works from the keys of its button alone", async () => {
    const onChange = vi.fn();
    render(<Dropdown value="beta" options={["stable", "beta", "dev"]} onChange={onChange} label="Channel" />);
    const user = userEvent.setup();
    const button = screen.getByRole("combobox", { name: "Channel" });
    await user.tab();
    expect(document.activeElement).toBe(button);
    await user.keyboard("{ArrowDown}");
    expect(button.getAttribute("aria-expanded")).toBe("true");
    const list = screen.getByRole("listbox");
    expect(button.getAttribute("aria-controls")).toBe(list.id);
    expect(list.id.endsWith("-list")).toBe(true);
    const active = () => document.querySelector(".select-option.active")!.textContent;
    expect(active()).toBe("✓beta");
    await user.keyboard("{Enter}");
    expect(onChange).not.toHaveBeenCalled();
    expect(screen.queryByRole("listbox")).toBeNull();
    await user.keyboard("{ArrowDown}{ArrowUp}{Enter}");
    expect(onChange).toHaveBeenCalledTimes(1);
    expect(onChange).toHaveBeenCalledWith("stable");
    await user.keyboard(" ");
    await user.keyboard("{End}");
    expect(active()).toBe("dev");
    await user.keyboard("{Home}");
    expect(active()).toBe("stable");
    await user.keyboard("{ArrowUp}");
    expect(active()).toBe("stable");
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("listbox")).toBeNull();
    await user.keyboard("{ArrowUp}");
    await user.keyboard("{Tab}");
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(document.activeElement).not.toBe(button);
    expect(onChange).toHaveBeenCalledTimes(1);
  });

  it("marks the chosen option, follows the mouse, and closes on a press outside", async () => {
    const onChange = vi.fn();
    render(
      <div>
        <p>outside</p>
        <Dropdown value="stable" options={["stable", "beta"]} onChange={onChange} label="Channel" />
      </div>,
    );
    const user = userEvent.setup();
    await user.click(screen.getByRole("combobox"));
    const options = screen.getAllByRole("option");
    expect(options.map((o) => o.className)).toEqual(["select-option active chosen", "select-option"]);
    expect(options[0]!.getAttribute("aria-selected")).toBe("true");
    await user.hover(options[1]!);
    expect(options[1]!.className).toBe("select-option active");
    await user.click(screen.getByText("outside"));
    expect(screen.queryByRole("listbox")).toBeNull();
    expect(onChange).not.toHaveBeenCalled();
  });

  it("does nothing while disabled", async () => {
    render(<Dropdown value="a" options={["a", "b"]} onChange={() => {}} label="Channel" disabled />);
    const button = screen.getByRole("combobox") as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    await userEvent.click(button);
    expect(screen.queryByRole("listbox")).toBeNull();
  });
});

describe("the avatar", () => {
  it("shows the initial on the gradient, the picture over it until it fails, and the dot when told", () => {
    const { rerender } = render(<Avatar name=" nightjar" id="abc" avatar="https://cdn.example/a.png" online />);
    const span = document.querySelector(".friend-avatar") as HTMLElement;
    expect(span.style.backgroundImage).toContain("hsl(234");
    expect(span.firstChild!.textContent).toBe("N");
    const img = span.querySelector("img")!;
    expect(img.getAttribute("alt")).toBe("");
    expect(img.getAttribute("loading")).toBe("lazy");
    expect(span.querySelector(".friend-dot")!.className).toBe("friend-dot on");
    img.dispatchEvent(new Event("error"));
    rerender(<Avatar name=" nightjar" id="abc" avatar="https://cdn.example/a.png" online={false} />);
    expect(span.querySelector("img")).toBeNull();
    expect(span.querySelector(".friend-dot")!.className).toBe("friend-dot");
    rerender(<Avatar name="n" id="abc" />);
    expect(span.querySelector(".friend-dot, img")).toBeNull();
  });
});
