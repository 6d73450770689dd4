/** Which view the library stage shows. */
export type Route = { kind: "home" } | { kind: "all" } | { kind: "title"; id: string };

export const HOME: Route = { kind: "home" };
export const ALL_GAMES: Route = { kind: "all" };
export const titleRoute = (id: string): Route => ({ kind: "title", id });


/** The route as one text ("home", "all", "title:" and the id): a key for the view it shows. */
export function routeText(route: Route): string {
  return route.kind === "title" ? `title:${route.id}` : route.kind;
}

/** Two routes to the same view (the text form names each route once). */
export const sameRoute = (a: Route, b: Route): boolean => routeText(a) === routeText(b);

/** The route a text names; the id is everything after "title:", and any other text is Home. */
export function routeOfText(text: string): Route {
  if (text.startsWith("title:")) return titleRoute(text.slice("title:".length));
  return text === "all" ? ALL_GAMES : HOME;
}
