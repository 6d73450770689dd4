import { act, render, screen } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../../bridge/fake";
import { signedOut } from "../../bridge/fakeData";
import { resetBridgeForTests } from "../../bridge/shell";
import type { AccountState, PendingSignIn } from "../../bridge/types";
import { SignIn, qrImageSource } from "./SignIn";

let shell: FakeShell;
beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell({ open_external: () => null, cancel_login: () => null }));
});
afterEach(() => vi.useRealTimers());

const NOW_S = 1_800_000_000;
const pending = (over: Partial<PendingSignIn> = {}): AccountState => ({
  ...signedOut(),
  status: "signing_in",
  pending: {
    flow: "device",
    authorize_url: null,
    user_code: "WXYZ-1234",
    verification_uri: "https://vexo.example/device",
    verification_uri_complete: "https://vexo.example:8443/device?code=WXYZ-1234",
    qr_svg: '<svg xmlns="http://www.w3.org/2000/svg"><script>alert(1)</script><rect/></svg>',
    expires_at: NOW_S + 125,
    ...over,
  },
});

const settle = () => act(async () => {});

describe("the sign-in choices", () => {
  it("shows both choices and starts one attempt however fast both are clicked", async () => {
    const held = shell.hold("login_browser");
    shell.on("login_qr", () => null);
    render(<SignIn account={signedOut()} />);
    expect(screen.getByRole("heading", { name: "Vexo Games" })).toBeTruthy();
    expect(screen.getByText("Sign in once. Everything you play from here is already signed in.")).toBeTruthy();
    const browser = screen.getByRole("button", { name: /Sign in with a browser/ }) as HTMLButtonElement;
    const phone = screen.getByRole("button", { name: /Sign in with your phone/ }) as HTMLButtonElement;
    expect(browser.textContent).toContain("Opens your browser. Come back when it says you can close the tab.");
    expect(phone.textContent).toContain("Shows a QR code. Scan it and finish signing in there.");
    const user = userEvent.setup();
    await user.click(browser);
    await user.click(phone);
    expect(browser.disabled && phone.disabled).toBe(true);
    expect(shell.callsOf("login_browser")).toHaveLength(1);
    expect(shell.callsOf("login_qr")).toHaveLength(0);
    await act(async () => held.resolve(null));
    expect(browser.disabled || phone.disabled).toBe(false);
  });

  it("shows a failed start under the choices in place, and a newer start clears it", async () => {
    shell.on("login_browser", () => Promise.reject("the session service returned no sign-in URL"));
    render(<SignIn account={{ ...signedOut(), error: "The sign-in timed out." }} />);
    expect(screen.getByRole("alert").textContent).toBe("The sign-in timed out.");
    await userEvent.click(screen.getByRole("button", { name: /browser/ }));
    expect(screen.getByRole("alert").textContent).toBe("the session service returned no sign-in URL");
    expect((screen.getByRole("button", { name: /browser/ }) as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("the pending phone sign-in", () => {
  it("shows the QR code as an image of the SVG, the code, the host, and opens the whole address", async () => {
    render(<SignIn account={pending()} />);
    const img = screen.getByRole("img", { name: "Scan this to sign in" }) as HTMLImageElement;
    expect(img.className).toBe("qr");
    expect(img.getAttribute("src")).toBe(qrImageSource(pending().pending!.qr_svg!));
    expect(img.getAttribute("src")!.startsWith("data:image/svg+xml;utf8,%3Csvg")).toBe(true);
    // The SVG's markup never becomes part of the page.
    expect(document.querySelector("script, rect")).toBeNull();
    expect(screen.getByText("Waiting for you to finish on your phone…")).toBeTruthy();
    const line = document.querySelector(".pending-code")!;
    expect(line.textContent).toBe("Scan it, or enter WXYZ-1234 at vexo.example:8443");
    expect(line.querySelector("b")!.textContent).toBe("WXYZ-1234");
    await userEvent.click(screen.getByRole("button", { name: "vexo.example:8443" }));
    expect(shell.callsOf("open_external")[0]!.args).toEqual({ url: "https://vexo.example:8443/device?code=WXYZ-1234" });
  });

  it.each([
    [{ user_code: null }, "Scan it, or enter  at vexo.example:8443"],
    [{ verification_uri_complete: null, verification_uri: null }, "Scan it, or enter WXYZ-1234"],
    [{ verification_uri_complete: null, verification_uri: "not an address" }, "Scan it, or enter WXYZ-1234 at not an address"],
  ])("with %j the line reads %j", (over, text) => {
    render(<SignIn account={pending(over)} />);
    expect(document.querySelector(".pending-code")!.textContent).toBe(text);
  });

  it("counts down once a second and stays at 0:00", async () => {
    vi.useFakeTimers({ now: NOW_S * 1000 });
    render(<SignIn account={pending()} />);
    const expiry = () => document.querySelector(".pending-expiry")!.textContent;
    expect(expiry()).toBe("This sign-in expires in 2:05");
    await act(async () => vi.advanceTimersByTime(1000));
    expect(expiry()).toBe("This sign-in expires in 2:04");
    await act(async () => vi.advanceTimersByTime(200_000));
    expect(expiry()).toBe("This sign-in expires in 0:00");
  });

  it("Cancel asks the core to drop the attempt", async () => {
    render(<SignIn account={pending()} />);
    await userEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(shell.callsOf("cancel_login")).toHaveLength(1);
  });
});

describe("the pending browser sign-in", () => {
  it("shows the big orbit, the waiting line and Open the page again", async () => {
    render(
      <SignIn
        account={pending({ flow: "code", qr_svg: null, authorize_url: "https://vexo.example/authorize?x=1" })}
      />,
    );
    expect(document.querySelector(".orbit.big")!.getAttribute("aria-hidden")).toBe("true");
    expect(document.querySelectorAll(".orbit.big span")).toHaveLength(3);
    expect(screen.getByText("Waiting for the browser to finish signing you in.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Open the page again" }));
    expect(shell.callsOf("open_external")[0]!.args).toEqual({ url: "https://vexo.example/authorize?x=1" });
    expect(screen.queryByRole("img")).toBeNull();
    await settle();
  });

  it("has no button without an authorize address", () => {
    render(<SignIn account={pending({ flow: "code", qr_svg: "", authorize_url: null })} />);
    expect(screen.queryByRole("button", { name: "Open the page again" })).toBeNull();
  });
});
