import { type ReactNode, useState } from "react";
import type { GameState, TitleView } from "../../bridge/types";
import { BrandMark } from "../../chrome/BrandMark";
import { initialOf } from "../../format/initialOf";
import { ALL_GAMES, HOME, type Route, sameRoute, titleRoute } from "../../state/route";
import { Art } from "../common/art";
import { isRunning } from "./whatsNew";

export interface RailProps {
  titles: readonly TitleView[];
  games: Record<string, GameState>;
  route: Route;
  onNavigate: (route: Route) => void;
}

function RailItem(props: { label: string; to: Route; route: Route; onNavigate: (r: Route) => void; children: ReactNode }) {
  const selected = sameRoute(props.to, props.route);
  // The tile's own tooltip shows on hover; the system's tooltip of its title would be a second one.
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      className={selected ? "rail-item selected" : "rail-item"}
      title={hovered ? undefined : props.label}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      aria-label={props.label}
      aria-current={selected ? "page" : undefined}
      onClick={() => props.onNavigate(props.to)}
    >
      {props.children}
      <span className="rail-tip">{props.label}</span>
    </button>
  );
}

/** The narrow column on the left: Home, All games, and the titles installed, at work or open. */
export function Rail({ titles, games, route, onNavigate }: RailProps) {
  const listed = titles.filter(
    (t) => t.installed_version !== null || t.status === "working" || sameRoute(route, titleRoute(t.id)),
  );
  return (
    <nav className="rail" aria-label="Games">
      <div className="rail-brand" data-drag-region="">
        <BrandMark className="rail-mark" id="rail" />
      </div>
      <RailItem label="Home" to={HOME} route={route} onNavigate={onNavigate}>
        <svg viewBox="0 0 20 20" aria-hidden="true">
          <path d="M3 9l7-6 7 6" />
          <path d="M5 8.5V16h10V8.5" />
        </svg>
      </RailItem>
      <RailItem label="All games" to={ALL_GAMES} route={route} onNavigate={onNavigate}>
        <svg viewBox="0 0 20 20" aria-hidden="true">
          <rect x="3" y="3" width="6" height="6" rx="1.5" />
          <rect x="11" y="3" width="6" height="6" rx="1.5" />
          <rect x="3" y="11" width="6" height="6" rx="1.5" />
          <rect x="11" y="11" width="6" height="6" rx="1.5" />
        </svg>
      </RailItem>
      {listed.length > 0 && <div className="rail-rule" aria-hidden="true" />}
      <div className="rail-games">
        {listed.map((t) => {
          const picture = t.icon !== null ? t.icon : t.cover;
          return (
            <RailItem key={t.id} label={t.name} to={titleRoute(t.id)} route={route} onNavigate={onNavigate}>
              <Art className="rail-cover" address={picture || null} id={t.id} initial={initialOf(t.name)} />
              {isRunning(games, t.id) && <span className="rail-running" aria-hidden="true" />}
            </RailItem>
          );
        })}
      </div>
    </nav>
  );
}
