import type { GameState, PlayerCounts, TitleView } from "../../bridge/types";
import { initialOf } from "../../format/initialOf";
import { type Route, titleRoute } from "../../state/route";
import { Art, firstPicture } from "../common/art";
import { cardState, isRunning } from "./whatsNew";

export interface AllGamesProps {
  titles: readonly TitleView[];
  games: Record<string, GameState>;
  presence: PlayerCounts;
  onNavigate: (route: Route) => void;
}

/** Every title of the catalogue as a card, in list order. */
export function AllGames({ titles, games, presence, onNavigate }: AllGamesProps) {
  return (
    <>
      <div className="stage-head">
        <h1>All games</h1>
      </div>
      <div className="grid">
        {titles.map((t) => {
          const count = presence.playing[t.id] ?? 0;
          return (
            <button key={t.id} type="button" className="card" onClick={() => onNavigate(titleRoute(t.id))}>
              <Art
                className="card-art"
                hidden
                address={firstPicture(t.cover)}
                id={t.id}
                initial={initialOf(t.name)}
                initialClassName="card-initial"
              />
              <span className="card-body">
                <span className="card-name">{t.name}</span>
                <span className="card-state">
                  {cardState(t, isRunning(games, t.id))}
                  {count >= 1 && (
                    <>
                      {" · "}
                      <span className="live">
                        <span className="live-dot" aria-hidden="true" />
                        {count} playing
                      </span>
                    </>
                  )}
                </span>
              </span>
            </button>
          );
        })}
      </div>
    </>
  );
}
