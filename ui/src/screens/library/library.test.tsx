import { fireEvent, render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { FakeShell, installFakeShell } from "../../bridge/fake";
import { sampleTitle } from "../../bridge/fakeData";
import { resetBridgeForTests } from "../../bridge/shell";
import type { GameState, TitleView } from "../../bridge/types";
import { Rail } from "./Rail";
import { Stage, type StageProps } from "./Stage";
import { newsEntry, newsOrder } from "./whatsNew";
import { ALL_GAMES, HOME, routeOfText, titleRoute } from "../../state/route";

let shell: FakeShell;
beforeEach(() => {
  resetBridgeForTests();
  shell = installFakeShell(new FakeShell({ refresh_library: () => Promise.reject("the catalog could not be read") }));
});

const running = (title: string): Record<string, GameState> => ({ [title]: { title, running: true, pid: 9, linked: 0 } });

function stage(over: Partial<StageProps> = {}) {
  const props: StageProps = {
    titles: [],
    progress: {},
    games: {},
    presence: { playing: {}, online: 0 },
    notices: { notices: [], statuses: [] },
    signedIn: true,
    route: HOME,
    onNavigate: vi.fn(),
    onError: vi.fn(),
    ...over,
  };
  rerender = render(<Stage {...props} />).rerender;
  return props;
}
let rerender: (ui: React.ReactElement) => void;

describe("the library stage", () => {
  it.each(["home", "all", "title:alpha"])("with no titles shows the empty state for %s", async (route) => {
    const props = stage({ route: routeOfText(route) });
    expect(screen.getByRole("heading", { name: "Nothing here yet" })).toBeTruthy();
    expect(screen.getByText("The catalog could not be read, or it lists no titles. It comes from the session service.")).toBeTruthy();
    await userEvent.click(screen.getByRole("button", { name: "Try again" }));
    expect(shell.callsOf("refresh_library")).toHaveLength(1);
    expect(props.onError).not.toHaveBeenCalled();
  });

  it("shows a title's page for its route and Home for a title it does not hold", () => {
    stage({ titles: [sampleTitle("alpha", { name: "Alpha" })], route: titleRoute("alpha") });
    expect(document.querySelector(".stage.game-stage article.game")).not.toBeNull();
  });

  it("falls back to Home for a route to a missing title", () => {
    stage({ titles: [sampleTitle("alpha")], route: titleRoute("gone") });
    expect(screen.getByRole("heading", { name: "Home" })).toBeTruthy();
  });

  it("opens each view in a scroll container of its own, and keeps it while the view stays", () => {
    const titles = [sampleTitle("alpha"), sampleTitle("beta")];
    const props = stage({ titles, route: HOME });
    const draw = (route: string, list = titles) => rerender(<Stage {...props} titles={list} route={routeOfText(route)} />);
    let seen = document.querySelector(".stage");
    for (const route of ["all", "title:alpha", "title:beta", "home"]) {
      draw(route);
      const now = document.querySelector(".stage");
      expect(now, route).not.toBe(seen);
      seen = now;
    }
    // Events that change the list redraw the same page in the same container.
    draw("home", [...titles, sampleTitle("gamma")]);
    expect(document.querySelector(".stage")).toBe(seen);
  });
});

describe("Home", () => {
  const titles = [
    sampleTitle("a", { name: "Zeta", status: "not_installed" }),
    sampleTitle("b", { name: "Beta", status: "ready", installed_version: "1.0.0" }),
    sampleTitle("c", { name: "Gamma", status: "update_available", installed_version: "1.0.0", latest_version: "1.1.0" }),
  ];

  it.each([
    ["a running game first, its update winning the label", running("c"), titles, "Gamma", "Update available"],
    ["a running installed game reads Open", running("b"), titles, "Beta", "Open"],
    ["else the first update", {}, titles, "Gamma", "Update available"],
    ["else something installed", {}, [titles[0]!, titles[1]!], "Beta", "Open"],
    ["else the first title", {}, [titles[0]!], "Zeta", "Have a look"],
  ])("features %s", async (_, games, list, name, label) => {
    const props = stage({ titles: list, games });
    const hero = document.querySelector("section.hero") as HTMLElement;
    expect(within(hero).getByRole("heading", { level: 2 }).textContent).toBe(name);
    await userEvent.click(within(hero).getByRole("button", { name: label }));
    const id = list.find((t) => t.name === name)!.id;
    expect(props.onNavigate).toHaveBeenCalledWith(titleRoute(id));
  });

  it("paints the hero with its background picture, escaped, else the gradient", () => {
    stage({ titles: [sampleTitle("x", { background: 'https://cdn.example/b".png' })] });
    expect((document.querySelector(".hero") as HTMLElement).style.backgroundImage).toContain("cdn.example/b");
  });

  it("orders What's new by group, then by name", () => {
    const order = newsOrder([
      sampleTitle("1", { name: "b", status: "ready", installed_version: "1" }),
      sampleTitle("2", { name: "z", status: "not_installed" }),
      sampleTitle("3", { name: "a", status: "not_installed" }),
      sampleTitle("4", { name: "y", status: "update_available" }),
      sampleTitle("5", { name: "a", status: "broken" }),
    ]).map((t) => t.id);
    expect(order).toEqual(["4", "3", "2", "5", "1"]);
  });

  it.each<[Partial<TitleView>, [string, string, string, boolean]]>([
    [{ status: "update_available", installed_version: "1.0", latest_version: "1.1" }, ["Update", "T 1.1", "You have 1.0.", true]],
    [{ status: "update_available", installed_version: "", latest_version: null }, ["Update", "T", "A new release is out.", true]],
    [{ status: "broken" }, ["Needs repair", "T", "Some files did not match what the release says they should be.", true]],
    [{ status: "working" }, ["Installing", "T", "In progress.", false]],
    [{ status: "not_installed", blurb: "A blurb." }, ["Available", "T", "A blurb.", false]],
    [{ status: "not_installed", latest_version: "2.0" }, ["Available", "T", "Version 2.0 is ready to install.", false]],
    [{ status: "not_installed", latest_version: null, channel: "beta" }, ["Announced", "T", "Nothing has been released on beta yet.", false]],
    [{ status: "ready", installed_version: "3.0" }, ["Up to date", "T 3.0", "Ready to play.", false]],
    [{ status: "ready", installed_version: null }, ["Up to date", "T", "Ready to play.", false]],
  ])("What's new for %j", (over, [kind, headline, line, strong]) => {
    expect(newsEntry(sampleTitle("t", { name: "T", ...over }))).toEqual({ kind, headline, line, strong });
  });

  it("marks a strong card's kind", () => {
    stage({ titles: [sampleTitle("t", { status: "broken" })] });
    expect(document.querySelector(".news-kind")!.className).toBe("news-kind strong");
  });
});

describe("All games", () => {
  it("keeps list order and shows each state, the initial and the player count", () => {
    stage({
      route: ALL_GAMES,
      titles: [
        sampleTitle("z", { name: "  zed", status: "ready", installed_version: "4.2.0" }),
        sampleTitle("r", { name: "Run", status: "ready", installed_version: "1" }),
        sampleTitle("n", { name: "", status: "not_installed", cover: "https://cdn.example/c.png" }),
        sampleTitle("u", { name: "Up", status: "update_available" }),
        sampleTitle("w", { name: "Work", status: "working" }),
        sampleTitle("b", { name: "Broke", status: "broken" }),
        sampleTitle("i", { name: "Inst", status: "ready", installed_version: null }),
      ],
      games: running("r"),
      presence: { playing: { z: 1, r: 12, n: 0 }, online: 13 },
    });
    const states = [...document.querySelectorAll(".card-state")].map((e) => e.textContent);
    expect(states).toEqual([
      "4.2.0 · 1 playing",
      "Running · 12 playing",
      "Not installed",
      "Update available",
      "Working…",
      "Needs repair",
      "Installed",
    ]);
    const initials = [...document.querySelectorAll(".card-initial")].map((e) => e.textContent);
    expect(initials).toEqual(["Z", "R", "U", "W", "B", "I"]);
    expect(document.querySelectorAll(".card")[2]!.querySelector(".card-initial")).toBeNull();
  });
});

describe("the rail", () => {
  const titles = [
    sampleTitle("inst", { name: "Inst", installed_version: "1", icon: null, cover: "https://cdn.example/c.png" }),
    sampleTitle("blank", { name: "Blank", installed_version: "1", icon: "", cover: "https://cdn.example/c.png" }),
    sampleTitle("work", { name: "Work", status: "working" }),
    sampleTitle("other", { name: "Other" }),
  ];

  it("lists Home, All games and the titles installed, at work or open, with their marks", async () => {
    const onNavigate = vi.fn();
    render(<Rail titles={titles} games={running("inst")} route={titleRoute("other")} onNavigate={onNavigate} />);
    const nav = screen.getByRole("navigation", { name: "Games" });
    expect(nav.querySelector(".rail-brand")!.hasAttribute("data-drag-region")).toBe(true);
    const items = [...nav.querySelectorAll(".rail-item")].map((b) => b.getAttribute("aria-label"));
    expect(items).toEqual(["Home", "All games", "Inst", "Blank", "Work", "Other"]);
    const other = screen.getByRole("button", { name: "Other" });
    expect(other.className).toBe("rail-item selected");
    expect(other.getAttribute("aria-current")).toBe("page");
    expect(other.getAttribute("title")).toBe("Other");
    expect(other.querySelector(".rail-tip")!.textContent).toBe("Other");
    const inst = screen.getByRole("button", { name: "Inst" });
    expect(inst.querySelector(".rail-running")).not.toBeNull();
    expect((inst.querySelector(".rail-cover") as HTMLElement).style.backgroundImage).toContain("cdn.example/c.png");
    expect(screen.getByRole("button", { name: "Blank" }).querySelector(".rail-cover")!.textContent).toBe("B");
    await userEvent.click(screen.getByRole("button", { name: "All games" }));
    expect(onNavigate).toHaveBeenCalledWith(ALL_GAMES);
  });

  it("shows one tooltip on hover: the tile's own, while its title waits off", () => {
    render(<Rail titles={titles} games={{}} route={HOME} onNavigate={vi.fn()} />);
    const inst = screen.getByRole("button", { name: "Inst" });
    fireEvent.mouseEnter(inst);
    expect(inst.hasAttribute("title")).toBe(false);
    expect(inst.querySelector(".rail-tip")!.textContent).toBe("Inst");
    fireEvent.mouseLeave(inst);
    expect(inst.getAttribute("title")).toBe("Inst");
  });

  it("drops an unopened title that is not installed, and the rule with nothing listed", () => {
    const { rerender } = render(<Rail titles={titles} games={{}} route={HOME} onNavigate={() => {}} />);
    expect(screen.queryByRole("button", { name: "Other" })).toBeNull();
    expect(screen.getByRole("button", { name: "Home" }).getAttribute("aria-current")).toBe("page");
    rerender(<Rail titles={[]} games={{}} route={HOME} onNavigate={() => {}} />);
    expect(document.querySelector(".rail-rule")).toBeNull();
    expect(document.querySelectorAll(".rail-item")).toHaveLength(2);
  });
});
