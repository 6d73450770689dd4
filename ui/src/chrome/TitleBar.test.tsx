import { act, fireEvent, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../bridge/fake";
import { restoring, samplePlayer, signedIn, signedOut } from "../bridge/fakeData";
import { resetBridgeForTests } from "../bridge/shell";
import { TitleBar, type TitleBarProps } from "./TitleBar";

let shell: FakeShell;

beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell({ hide_window: () => null }));
});

function bar(over: Partial<TitleBarProps> = {}) {
  const props: TitleBarProps = {
    account: signedIn(),
    update: null,
    settingsOpen: false,
    showAccount: false,
    noticeCount: 0,
    onShowNotices: vi.fn(),
    onToggleSettings: vi.fn(),
    onSignOut: vi.fn(),
    onError: vi.fn(),
    ...over,
  };
  const view = render(<TitleBar {...props} />);
  return { props, ...view };
}

const names = () =>
  [...document.querySelectorAll(".titlebar-right button, .titlebar-right .account-chip")].map(
    (b) => b.getAttribute("aria-label") ?? b.textContent,
  );

describe("the title bar", () => {
  it("is a drag region with the brand on the left, in that order", () => {
    bar();
    const header = document.querySelector("header.titlebar")!;
    expect(header.hasAttribute("data-drag-region")).toBe(true);
    expect(header.querySelector(".titlebar-left")!.hasAttribute("data-drag-region")).toBe(true);
    expect(header.querySelector(".brandname")!.textContent).toBe("Vexo Games");
    expect(header.querySelector(".brandname")!.hasAttribute("data-drag-region")).toBe(true);
    expect(header.querySelector("svg.brandmark linearGradient")!.id).toBe("bar-fill");
    expect(header.querySelector(".titlebar-right")!.hasAttribute("data-drag-region")).toBe(false);
  });

  it("shows only what applies, in order", () => {
    bar({
      update: { version: "27.0.1", current_version: "26.815.83", notes: null, date: null },
      noticeCount: 3,
      showAccount: true,
    });
    expect(names()).toEqual(["Update to 27.0.1", "3", "NNightjar#2041", "Sign out", "Settings", "Minimise", "Maximise", "Close to tray"]);
  });

  it("hides the update chip while settings are open and marks the toggle on", () => {
    bar({ update: { version: "2", current_version: "1", notes: null, date: null }, settingsOpen: true });
    expect(screen.queryByText(/Update to/)).toBeNull();
    const toggle = screen.getByRole("button", { name: "Settings" });
    expect(toggle.className).toBe("chip icon on");
    expect(toggle.title).toBe("Back to the library");
  });

  it("the chips call their operations", async () => {
    const { props } = bar({ update: { version: "2", current_version: "1", notes: null, date: null }, noticeCount: 1 });
    await userEvent.click(screen.getByText(/Update to 2/));
    await userEvent.click(screen.getByTitle("What the platform has to say"));
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    expect(props.onToggleSettings).toHaveBeenCalledTimes(2);
    expect(props.onShowNotices).toHaveBeenCalledTimes(1);
    expect(props.onSignOut).toHaveBeenCalledTimes(1);
  });

  it.each([
    { account: signedIn(), signOut: true, disabled: false },
    { account: signedOut(), signOut: false, disabled: false },
    { account: restoring(), signOut: false, disabled: true },
  ])("status $account.status: sign-out shown $signOut, settings disabled $disabled", ({ account, signOut, disabled }) => {
    bar({ account });
    expect(screen.queryByRole("button", { name: "Sign out" }) !== null).toBe(signOut);
    expect((screen.getByRole("button", { name: "Settings" }) as HTMLButtonElement).disabled).toBe(disabled);
  });

  it("the account chip falls back to the initial when the picture fails, until the address changes", () => {
    const account = signedIn(samplePlayer({ gamename: "  zed ", avatar_url: "https://a.example/1.png" }));
    const { rerender, props } = bar({ account, showAccount: true });
    const chip = document.querySelector(".account-chip")!;
    expect(chip.getAttribute("title")).toBe("Nightjar#2041");
    fireEvent.error(chip.querySelector("img.avatar")!);
    expect(chip.querySelector("img")).toBeNull();
    expect(chip.querySelector(".avatar-blank")!.textContent).toBe("Z");
    const next = signedIn(samplePlayer({ gamename: "zed", avatar_url: "https://a.example/2.png" }));
    rerender(<TitleBar {...props} account={next} />);
    expect(document.querySelector(".account-chip img")!.getAttribute("src")).toBe("https://a.example/2.png");
  });

  it("asks whether the window is maximised at first and after each resize", async () => {
    let maximised = true;
    shell.on("plugin:window|is_maximized", () => maximised);
    bar();
    expect(await screen.findByRole("button", { name: "Restore" })).toBeTruthy();
    maximised = false;
    await act(async () => shell.emit("window:resized"));
    expect(await screen.findByRole("button", { name: "Maximise" })).toBeTruthy();
    expect(shell.callsOf("plugin:window|is_maximized")).toHaveLength(2);
  });

  it("stops listening to resizes when it goes away", async () => {
    const { unmount } = bar();
    await act(async () => {});
    unmount();
    shell.emit("window:resized");
    await act(async () => {});
    expect(shell.callsOf("plugin:window|is_maximized")).toHaveLength(1);
  });

  it("minimise and maximise call the window; their failures are silent", async () => {
    shell.on("plugin:window|minimize", () => {
      throw "refused";
    });
    const { props } = bar();
    await userEvent.click(screen.getByRole("button", { name: "Minimise" }));
    await userEvent.click(screen.getByRole("button", { name: "Maximise" }));
    expect(shell.calls.map((c) => c.cmd)).toContain("plugin:window|minimize");
    expect(shell.calls.map((c) => c.cmd)).toContain("plugin:window|toggle_maximize");
    expect(props.onError).not.toHaveBeenCalled();
  });

  it("close calls hide_window; its failure goes to onError", async () => {
    const { props } = bar();
    const close = screen.getByRole("button", { name: "Close to tray" });
    expect(close.title).toBe("Close to tray — the launcher keeps running");
    await userEvent.click(close);
    expect(shell.callsOf("hide_window")).toHaveLength(1);
    shell.on("hide_window", () => {
      throw "the window is gone";
    });
    await userEvent.click(close);
    await vi.waitFor(() => expect(props.onError).toHaveBeenCalledWith("the window is gone"));
  });
});
