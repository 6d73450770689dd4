import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, installFakeShell } from "./bridge/fake";
import { restoring, sampleSnapshot, signedIn, signedOut } from "./bridge/fakeData";
import { resetBridgeForTests } from "./bridge/shell";
import { Root } from "./Root";
import { RootController } from "./state/controller";

let shell: FakeShell;
let root: RootController;

beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(
    new FakeShell({ refresh_library: () => null, notices: () => ({ notices: [], statuses: [] }), logout: () => null }),
  );
  root = new RootController();
});

afterEach(() => root.stop());

async function mount() {
  root.start();
  const view = render(<Root controller={root} />);
  await act(async () => {});
  return view;
}

const outer = () => document.querySelector("#root-test, .app")!;

describe("the root view", () => {
  it("before any account: a bare title bar over the waiting screen", async () => {
    shell.hold("snapshot");
    await mount();
    expect(outer().className).toBe("app");
    const bar = document.querySelector("header.titlebar")!;
    expect(bar.hasAttribute("data-drag-region")).toBe(true);
    expect(bar.children).toHaveLength(0);
    expect(screen.getByText("Picking up where you left off…").closest("main")).not.toBeNull();
  });

  it("an account event before the snapshot brings the full title bar, still over the waiting screen", async () => {
    const held = shell.hold("snapshot");
    await mount();
    await act(async () => shell.emit("account", signedIn()));
    expect(screen.getByRole("button", { name: "Settings" })).toBeTruthy();
    expect(screen.getByText("Picking up where you left off…")).toBeTruthy();
    expect(outer().className).toBe("app");
    await act(async () => held.resolve(sampleSnapshot({ account: signedIn() })));
    expect(screen.queryByText("Picking up where you left off…")).toBeNull();
    expect(outer().className).toBe("app framed");
  });

  it("while restoring the page waits with the full title bar, settings disabled", async () => {
    shell.on("snapshot", () => sampleSnapshot({ account: restoring() }));
    await mount();
    expect(screen.getByText("Picking up where you left off…")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Settings" }) as HTMLButtonElement).disabled).toBe(true);
    expect(outer().className).toBe("app");
  });

  it("signed out is not framed", async () => {
    shell.on("snapshot", () => sampleSnapshot({ account: signedOut() }));
    await mount();
    expect(outer().className).toBe("app");
    expect(screen.queryByRole("button", { name: "Sign out" })).toBeNull();
  });

  it("a failed first snapshot is shown even on the bare frame", async () => {
    shell.on("snapshot", () => {
      throw "the application state is not available yet";
    });
    await mount();
    expect(screen.getByRole("status").textContent).toContain("the application state is not available yet");
  });

  it("sign-out: the confirmation, its note while a game runs, Escape closes, confirm logs out", async () => {
    shell.on("snapshot", () => sampleSnapshot({ games: [{ title: "alpha", running: true, pid: 4, linked: 0 }] }));
    await mount();
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    const dialog = screen.getByRole("alertdialog", { name: "Sign out?" });
    expect(dialog.querySelector(".confirm-note")!.textContent).toBe(
      "A game is running. It keeps the session it was started with until it closes.",
    );
    expect(document.activeElement!.textContent).toBe("Stay signed in");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    await userEvent.click(screen.getAllByRole("button", { name: "Sign out" }).find((b) => b.className.includes("primary"))!);
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(shell.callsOf("logout")).toHaveLength(1);
  });

  it("sign-out without a running game has no note", async () => {
    shell.on("snapshot", () => sampleSnapshot());
    await mount();
    await userEvent.click(screen.getByRole("button", { name: "Sign out" }));
    expect(document.querySelector(".confirm-note")).toBeNull();
    expect(document.querySelector(".confirm-body")!.textContent).toBe(
      "The launcher forgets this account and stops showing your friends. Nothing installed is removed.",
    );
  });

  it("the restart confirmation is raised and names the version", async () => {
    const update = { version: "27.1.0", current_version: "26.815.83", notes: null, date: null };
    shell.on("snapshot", () => sampleSnapshot({ settings: { ...sampleSnapshot().settings, auto_update: true } }));
    shell.on("check_for_update", () => update);
    shell.on("download_update", () => null);
    await mount();
    await userEvent.click(screen.getByRole("button", { name: "Restart now" }));
    const dialog = screen.getByRole("alertdialog", { name: "Restart to finish updating?" });
    expect(dialog.parentElement!.className).toBe("modal-backdrop above");
    expect(dialog.querySelector(".confirm-body")!.textContent).toBe(
      "Version 27.1.0 is downloaded. The launcher closes, replaces itself and opens again — it takes a few seconds.",
    );
    await userEvent.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("the notices count reaches the status chip, and the chip opens the drawer flag", async () => {
    shell.on("snapshot", () => sampleSnapshot());
    shell.on("notices", () => ({
      notices: [{ id: "n", title: "t", body: "b", title_id: "", level: "alert", from: null, until: null, created_at: null }],
      statuses: [{ title_id: "alpha", state: "down", message: "m", updated_at: null }],
    }));
    await mount();
    const chip = screen.getByTitle("What the platform has to say");
    expect(chip.textContent).toBe("2");
    await userEvent.click(chip);
    expect(root.getState().drawerOpen).toBe(true);
    await act(async () => root.dismissNotice("n"));
    expect(screen.getByTitle("What the platform has to say").textContent).toBe("1");
  });

  it("an error raised while a dialog is open stands above it; without a dialog the stack keeps its layer", async () => {
    shell.on("snapshot", () => sampleSnapshot());
    shell.on("save_settings", () => Promise.reject("could not write config.json: disk full"));
    await mount();
    await userEvent.click(screen.getByRole("button", { name: "Settings" }));
    await userEvent.click(screen.getByRole("button", { name: "Save" }));
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    expect(screen.getByText("could not write config.json: disk full").closest(".toasts")!.className).toBe("toasts above");
    await userEvent.keyboard("{Escape}");
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector(".toasts")!.className).toBe("toasts");
  });
});

