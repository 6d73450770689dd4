import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, installFakeShell } from "../bridge/fake";
import { sampleSnapshot, signedOut } from "../bridge/fakeData";
import { libraryTitles, sampleFeed } from "../bridge/fakeScreens";
import { resetBridgeForTests } from "../bridge/shell";
import type { Snapshot } from "../bridge/types";
import { Root } from "../Root";
import { RootController } from "../state/controller";

let shell: FakeShell;
let root: RootController;
beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell({ refresh_library: () => null, notices: () => sampleFeed(), set_open_chat: () => null, save_settings: () => null }));
  root = new RootController();
});
afterEach(() => root.stop());

async function mount(snapshot: Partial<Snapshot>) {
  shell.on("snapshot", () => sampleSnapshot(snapshot));
  root.start();
  render(<Root controller={root} />);
  await act(async () => {});
}

describe("the screens in the root", () => {
  it("signed out: the sign-in screen, no rail, no friends", async () => {
    await mount({ account: signedOut() });
    expect(screen.getByRole("button", { name: /Sign in with a browser/ })).toBeTruthy();
    expect(document.querySelector(".rail, .friends")).toBeNull();
  });

  it("signed in with an empty library: the empty state and a bare rail", async () => {
    await mount({ titles: [] });
    expect(screen.getByText("Nothing here yet")).toBeTruthy();
    expect(document.querySelectorAll(".rail-item")).toHaveLength(2);
    expect(document.querySelector("aside.friends")).not.toBeNull();
  });

  it("signed in with a full library: Home, the rail's titles, navigation by the rail", async () => {
    await mount({ titles: libraryTitles() });
    expect(screen.getByRole("heading", { name: "Home" })).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Brightwater" }));
    expect(document.querySelector(".stage.game-stage")).not.toBeNull();
    expect(screen.getByRole("button", { name: "Brightwater" }).getAttribute("aria-current")).toBe("page");
  });

  it("the drawer opens from the chip, dismisses a notice from the count, and closes on Escape", async () => {
    await mount({ titles: libraryTitles() });
    const chip = document.querySelector(".status-chip") as HTMLButtonElement;
    expect(chip.textContent).toBe("5");
    await userEvent.click(chip);
    await userEvent.click(screen.getAllByRole("button", { name: "Dismiss" })[0]!);
    expect(chip.textContent).toBe("4");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "Status" })).toBeNull();
  });

  it("settings: a saved value is there when the screen opens again; an unsaved one is not", async () => {
    await mount({});
    const user = userEvent.setup();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    const box = () => screen.getByRole("checkbox", { name: /Hide the launcher when a game starts/ }) as HTMLInputElement;
    expect(box().checked).toBe(false);
    await user.click(box());
    await user.click(screen.getByRole("button", { name: "Save" }));
    await user.keyboard("{Escape}");
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect(box().checked).toBe(true);
    await user.click(screen.getByRole("checkbox", { name: /Start with this computer/ }));
    await user.click(screen.getByRole("button", { name: "Close settings" }));
    await user.click(screen.getByRole("button", { name: "Settings" }));
    expect((screen.getByRole("checkbox", { name: /Start with this computer/ }) as HTMLInputElement).checked).toBe(false);
  });

  it("hiding the friends panel reports no open chat and shows the reopen button", async () => {
    await mount({});
    await userEvent.click(screen.getByRole("button", { name: "Hide the friends panel" }));
    expect(document.querySelector(".app")!.className).toBe("app framed no-friends");
    expect(shell.callsOf("set_open_chat").map((c) => c.args)).toEqual([{ id: null }, { id: null }]);
    await userEvent.click(screen.getByRole("button", { name: "Show the friends panel" }));
    expect(document.querySelector("aside.friends")).not.toBeNull();
  });
});
