import { fireEvent, render } from "@testing-library/react";
import type { ReactElement } from "react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../../bridge/fake";
import { samplePlayer, sampleSettings, sampleTitle, signedIn } from "../../bridge/fakeData";
import { resetBridgeForTests } from "../../bridge/shell";
import type { TitleView } from "../../bridge/types";
import { TitleBar } from "../../chrome/TitleBar";
import { Rail } from "../library/Rail";
import { Stage } from "../library/Stage";
import { SettingsScreen } from "../settings/SettingsScreen";
import { Avatar } from "./Avatar";
import { HOME, routeOfText } from "../../state/route";

beforeEach(() => {
  resetBridgeForTests();
  installFakeShell(new FakeShell());
});

const CDN = "https://content.vexo.example/art";
const withArt = (over: Partial<TitleView> = {}) =>
  sampleTitle("aurora", {
    name: "Aurora",
    status: "ready",
    installed_version: "1.0.0",
    icon: `${CDN}/icon.png`,
    cover: `${CDN}/cover.png`,
    background: `${CDN}/background.png`,
    ...over,
  });
const noArt = () => withArt({ icon: null, cover: null, background: null });

const stage = (title: TitleView, route: string) => (
  <Stage
    titles={[title]}
    progress={{}}
    games={{}}
    presence={{ playing: {}, online: 0 }}
    notices={{ notices: [], statuses: [] }}
    signedIn
    route={routeOfText(route)}
    onNavigate={() => {}}
    onError={() => {}}
  />
);
const settings = (title: TitleView) => (
  <SettingsScreen
    settings={sampleSettings()}
    launcher={{ version: "26.815.83", session_url: "https://api.vexo.example", local_port: 1, linked: 0 }}
    titles={[title]}
    games={{}}
    update={null}
    updateProgress={null}
    updateReady={false}
    updateCheckedAt={null}
    checkingUpdate={false}
    onCheckUpdate={vi.fn()}
    onInstallUpdate={vi.fn()}
    onClose={vi.fn()}
    onError={vi.fn()}
    onSaved={vi.fn()}
  />
);
const titleBar = (avatar: string) => (
  <TitleBar
    account={signedIn(samplePlayer({ avatar_url: avatar }))}
    update={null}
    settingsOpen={false}
    showAccount
    noticeCount={0}
    onShowNotices={() => {}}
    onToggleSettings={() => {}}
    onSignOut={() => {}}
    onError={() => {}}
  />
);

// Each surface with art: how it draws with a picture and without, and which element holds the art.
const SURFACES: Array<[string, (art: boolean) => ReactElement, string]> = [
  ["the hero", (art) => stage(art ? withArt() : noArt(), "home"), ".hero"],
  ["a news card", (art) => stage(art ? withArt() : noArt(), "home"), ".news-art"],
  ["a card of All games", (art) => stage(art ? withArt() : noArt(), "all"), ".card-art"],
  ["a rail tile", (art) => <Rail titles={[art ? withArt() : noArt()]} games={{}} route={HOME} onNavigate={() => {}} />, ".rail-cover"],
  ["the title page's header", (art) => stage(art ? withArt() : noArt(), "title:aurora"), ".game-top"],
  ["the settings' game tab", (art) => settings(art ? withArt() : noArt()), ".modal-nav-art"],
  ["an avatar", (art) => <Avatar name="Kestrel" id="f-1" online avatar={art ? `${CDN}/kestrel.png` : undefined} />, ".friend-avatar"],
  ["the account chip", (art) => titleBar(art ? `${CDN}/me.png` : ""), ".account-chip"],
];

describe("a picture that fails to load", () => {
  it.each(SURFACES)("on %s shows exactly what a missing address shows", (_, draw, selector) => {
    const missing = render(draw(false));
    const expected = missing.container.querySelector(selector)!.outerHTML;
    missing.unmount();

    render(draw(true));
    const element = document.querySelector(selector)!;
    const picture = element.querySelector("img")!;
    expect(element.outerHTML).not.toBe(expected);
    fireEvent.error(picture);
    expect(document.querySelector(selector)!.outerHTML).toBe(expected);
  });

  it("is tried again once the address changes", () => {
    const view = render(stage(withArt(), "all"));
    fireEvent.error(document.querySelector(".card-art img")!);
    expect(document.querySelector(".card-initial")!.textContent).toBe("A");
    view.rerender(stage(withArt({ cover: `${CDN}/cover-2.png` }), "all"));
    const art = document.querySelector<HTMLElement>(".card-art")!;
    expect(art.style.backgroundImage).toBe(`url("${CDN}/cover-2.png")`);
    expect(art.querySelector(".card-initial")).toBeNull();
  });
});
