import type { GameState, InstallProgress, Notices, PlayerCounts, TitleView } from "../../bridge/types";
import { type Route, routeText } from "../../state/route";
import { useCommands } from "../../state/useCommands";
import { TitlePage } from "../title/TitlePage";
import { AllGames } from "./AllGames";
import { Home } from "./Home";

export interface StageProps {
  titles: readonly TitleView[];
  progress: Record<string, InstallProgress>;
  games: Record<string, GameState>;
  presence: PlayerCounts;
  notices: Notices;
  signedIn: boolean;
  route: Route;
  onNavigate: (route: Route) => void;
  onError: (text: string) => void;
}

/**
 * The main content area: the empty state, All games, a title page or Home, from the route. Each
 * route has a scroll container of its own, so a page opens at its top, not where the last was left.
 */
export function Stage(props: StageProps) {
  const { titles, route } = props;
  const commands = useCommands();
  if (titles.length === 0) {
    // The refresh's failure is dropped without a toast: the empty state already says the catalog
    // could not be read, and the titles that a refresh finds arrive with the "library" event.
    const retry = () => commands.refreshLibrary().catch(() => {});
    return (
      <div key="empty" className="stage">
        <div className="empty">
          <h2>Nothing here yet</h2>
          <p>The catalog could not be read, or it lists no titles. It comes from the session service.</p>
          <button type="button" className="ghost" onClick={retry}>
            Try again
          </button>
        </div>
      </div>
    );
  }
  if (route.kind === "all") {
    return (
      <div key={routeText(route)} className="stage">
        <AllGames titles={titles} games={props.games} presence={props.presence} onNavigate={props.onNavigate} />
      </div>
    );
  }
  if (route.kind === "title") {
    const id = route.id;
    const title = titles.find((t) => t.id === id);
    if (title) {
      return (
        <div key={routeText(route)} className="stage game-stage">
          <TitlePage
            key={title.id}
            title={title}
            titles={titles}
            notices={props.notices}
            progress={props.progress[id]}
            game={props.games[id]}
            playing={props.presence.playing[id] ?? 0}
            signedIn={props.signedIn}
            onError={props.onError}
          />
        </div>
      );
    }
  }
  return (
    <div key="home" className="stage">
      <Home titles={titles} games={props.games} onNavigate={props.onNavigate} />
    </div>
  );
}
