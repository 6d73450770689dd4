import type { GameState, TitleView } from "../../bridge/types";
import { type Route, titleRoute } from "../../state/route";
import { Art, firstPicture } from "../common/art";
import { featured, newsEntry, newsOrder } from "./whatsNew";

export interface HomeProps {
  titles: readonly TitleView[];
  games: Record<string, GameState>;
  onNavigate: (route: Route) => void;
}

/** Home: the featured title as a hero, then a card of news per title. */
export function Home({ titles, games, onNavigate }: HomeProps) {
  const hero = featured(titles, games);
  return (
    <>
      <div className="stage-head">
        <h1>Home</h1>
      </div>
      {hero && (
        <Art as="section" className="hero" address={firstPicture(hero.background)} id={hero.id}>
          <div className="hero-scrim">
            <header className="hero-head">
              {hero.publisher !== "" && <p className="hero-publisher">{hero.publisher}</p>}
              <h2>{hero.name}</h2>
              {hero.blurb !== "" && <p className="hero-blurb">{hero.blurb}</p>}
            </header>
            <div className="hero-actions">
              <button type="button" className="primary" onClick={() => onNavigate(titleRoute(hero.id))}>
                {hero.status === "update_available" ? "Update available" : hero.installed_version ? "Open" : "Have a look"}
              </button>
            </div>
          </div>
        </Art>
      )}
      <h2 className="stage-section">What's new</h2>
      <div className="news">
        {newsOrder(titles).map((t) => {
          const entry = newsEntry(t);
          return (
            <button key={t.id} type="button" className="news-card" onClick={() => onNavigate(titleRoute(t.id))}>
              <Art className="news-art" hidden address={firstPicture(t.background, t.cover)} id={t.id} />
              <span className="news-body">
                <span className={entry.strong ? "news-kind strong" : "news-kind"}>{entry.kind}</span>
                <span className="news-title">{entry.headline}</span>
                <span className="news-text">{entry.line}</span>
              </span>
            </button>
          );
        })}
      </div>
    </>
  );
}
