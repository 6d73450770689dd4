import type { GameState, TitleView } from "../../bridge/types";

export interface NewsEntry {
  kind: string;
  headline: string;
  line: string;
  strong: boolean;
}

const withVersion = (name: string, version: string | null) => (version === null ? name : `${name} ${version}`);

/** What Home's "What's new" says about one title. */
export function newsEntry(t: TitleView): NewsEntry {
  switch (t.status) {
    case "update_available":
      return {
        kind: "Update",
        headline: withVersion(t.name, t.latest_version),
        line: t.installed_version ? `You have ${t.installed_version}.` : "A new release is out.",
        strong: true,
      };
    case "broken":
      return {
        kind: "Needs repair",
        headline: t.name,
        line: "Some files did not match what the release says they should be.",
        strong: true,
      };
    case "working":
      return { kind: "Installing", headline: t.name, line: "In progress.", strong: false };
    case "not_installed":
      if (t.latest_version)
        return {
          kind: "Available",
          headline: t.name,
          line: t.blurb || `Version ${t.latest_version} is ready to install.`,
          strong: false,
        };
      return { kind: "Announced", headline: t.name, line: `Nothing has been released on ${t.channel} yet.`, strong: false };
    case "ready":
      return {
        kind: "Up to date",
        headline: withVersion(t.name, t.installed_version),
        line: t.blurb || "Ready to play.",
        strong: false,
      };
  }
}

const groupOf = (t: TitleView) => (t.status === "update_available" ? 0 : t.status === "not_installed" ? 1 : 2);

/** Home's cards: updates first, then titles not installed, then the rest, each group by name. */
export function newsOrder(titles: readonly TitleView[]): TitleView[] {
  return [...titles].sort((a, b) => groupOf(a) - groupOf(b) || a.name.localeCompare(b.name));
}

export const isRunning = (games: Record<string, GameState>, id: string): boolean => games[id]?.running === true;

/** The title Home puts first: a running game, else an update, else something installed, else the first. */
export function featured(titles: readonly TitleView[], games: Record<string, GameState>): TitleView | undefined {
  return (
    titles.find((t) => isRunning(games, t.id)) ??
    titles.find((t) => t.status === "update_available") ??
    titles.find((t) => typeof t.installed_version === "string" && t.installed_version !== "") ??
    titles[0]
  );
}

/** The short state of a title on its All games card. */
export function cardState(t: TitleView, running: boolean): string {
  if (running) return "Running";
  switch (t.status) {
    case "not_installed":
      return "Not installed";
    case "update_available":
      return "Update available";
    case "working":
      return "Working…";
    case "broken":
      return "Needs repair";
    case "ready":
      return t.installed_version ?? "Installed";
  }
}

