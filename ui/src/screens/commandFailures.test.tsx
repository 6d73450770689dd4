import { act, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { FakeShell, installFakeShell } from "../bridge/fake";
import { sampleSnapshot, sampleTitle, signedOut } from "../bridge/fakeData";
import { resetBridgeForTests } from "../bridge/shell";
import type { Snapshot } from "../bridge/types";
import { Root } from "../Root";
import { type Commands, commands as bridgeCommands } from "../state/commands";
import { RootController } from "../state/controller";
import { friend, friendsState, request } from "./friends/testData";

// The commands go to the controller only: a screen that reached the bridge by itself would leave a
// call in the fake shell, which answers no core command at all.
let shell: FakeShell;
let root: RootController | null = null;
beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell());
});
afterEach(() => root?.stop());

type Name = keyof Commands;

/** Commands that answer the page's own calls, fail `failing` with `text`, and record every call. */
function fakeCommands(snapshot: Snapshot, failing: Name, text: string) {
  const called: Name[] = [];
  const quiet: Partial<Record<Name, () => Promise<unknown>>> = {
    snapshot: async () => snapshot,
    refreshLibrary: async () => null,
    notices: async () => ({ notices: [], statuses: [] }),
    setOpenChat: async () => null,
    conversation: async () => [],
  };
  const made = Object.fromEntries(
    (Object.keys(bridgeCommands) as Name[]).map((name) => [
      name,
      (..._args: unknown[]) => {
        called.push(name);
        if (name === failing) return Promise.reject(text);
        return quiet[name]?.() ?? Promise.reject(`${name} was not expected`);
      },
    ]),
  ) as unknown as Commands;
  return { made, called };
}

const titled = () =>
  sampleSnapshot({
    titles: [sampleTitle("alpha", { name: "Alpha", status: "not_installed", latest_version: "1.0.0", download_size: 0 })],
    friends: friendsState({ friends: [friend("marlin")], incoming: [request("r1", "Osprey")] }),
  });

const user = () => userEvent.setup();
const openTitle = async () => user().click(screen.getAllByRole("button", { name: /Alpha/ })[0]!);

// Each: the state, the way to the control, the command that fails there.
const CASES: Array<[string, () => Snapshot, () => Promise<void>, Name]> = [
  ["the title bar's close button", titled, async () => user().click(screen.getByRole("button", { name: "Close to tray" })), "hideWindow"],
  [
    "the title page's main button",
    titled,
    async () => {
      await openTitle();
      await user().click(screen.getByRole("button", { name: "Install" }));
    },
    "install",
  ],
  [
    "the title page's Details tab",
    titled,
    async () => {
      await openTitle();
      await user().click(screen.getByRole("tab", { name: "Details" }));
      await user().click(screen.getByRole("button", { name: "Check for updates" }));
    },
    "refreshLibrary",
  ],
  [
    "an incoming request's accept",
    titled,
    async () => {
      await user().click(screen.getByRole("tab", { name: /Add a friend/ }));
      await user().click(screen.getByRole("button", { name: /Accept/ }));
    },
    "acceptRequest",
  ],
  [
    "the settings screen's save",
    titled,
    async () => {
      await user().click(screen.getByRole("button", { name: "Settings" }));
      await user().click(screen.getByRole("button", { name: "Save" }));
    },
    "saveSettings",
  ],
  [
    "the sign-out confirmation",
    titled,
    async () => {
      await user().click(screen.getByRole("button", { name: "Sign out" }));
      await user().click(within(screen.getByRole("alertdialog")).getByRole("button", { name: "Sign out" }));
    },
    "logout",
  ],
];

async function mount(commands: Commands) {
  root = new RootController(commands);
  root.start();
  render(<Root controller={root} />);
  await act(async () => {});
}

describe("a failing command, through the controller's commands", () => {
  it.each(CASES)("%s shows the failure as an error toast", async (_name, snapshot, reach, failing) => {
    const text = `${failing} failed: the service answered 503`;
    const fake = fakeCommands(snapshot(), failing, text);
    await mount(fake.made);
    await reach();
    await act(async () => {});
    expect(fake.called).toContain(failing);
    const toasts = [...document.querySelectorAll(".toast.bad .toast-body")].map((t) => t.textContent);
    expect(toasts).toEqual([text]);
    expect(shell.calls.filter((c) => !c.cmd.startsWith("plugin:"))).toEqual([]);
  });

  it("the sign-in screen shows its failure in place, not as a toast", async () => {
    const text = "the session service returned no sign-in URL";
    const fake = fakeCommands(sampleSnapshot({ account: signedOut() }), "loginQr", text);
    await mount(fake.made);
    await user().click(screen.getByRole("button", { name: /Sign in with your phone/ }));
    await act(async () => {});
    expect(screen.getByRole("alert").textContent).toBe(text);
    expect(document.querySelector(".toast")).toBeNull();
    expect(shell.calls.filter((c) => !c.cmd.startsWith("plugin:"))).toEqual([]);
  });

  it("the chat dock keeps the text and shows the failure of a send", async () => {
    const text = "could not send the message: connection reset";
    const fake = fakeCommands(titled(), "sendMessage", text);
    await mount(fake.made);
    await user().click(screen.getByText("Marlin"));
    await act(async () => {});
    const input = screen.getByPlaceholderText("Message Marlin") as HTMLInputElement;
    await user().type(input, "hello{Enter}");
    await act(async () => {});
    expect(input.value).toBe("hello");
    expect([...document.querySelectorAll(".toast.bad .toast-body")].map((t) => t.textContent)).toEqual([text]);
    expect(fake.called).toEqual(expect.arrayContaining(["conversation", "sendMessage"]));
  });
});
