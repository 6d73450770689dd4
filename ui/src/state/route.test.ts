import { describe, expect, it } from "vitest";
import { ALL_GAMES, HOME, type Route, routeOfText, routeText, sameRoute, titleRoute } from "./route";

describe("the route", () => {
  // Each route, its text, and the route read back from that text.
  it.each<[Route, string]>([
    [HOME, "home"],
    [ALL_GAMES, "all"],
    [titleRoute("alpha"), "title:alpha"],
    // Everything after the prefix is the id, colons and blanks included.
    [titleRoute("a:b c"), "title:a:b c"],
    [titleRoute("title:x"), "title:title:x"],
    [titleRoute(""), "title:"],
  ])("%o is written %s and read back whole", (route, text) => {
    expect(routeText(route)).toBe(text);
    expect(routeOfText(text)).toEqual(route);
    expect(sameRoute(routeOfText(text), route)).toBe(true);
  });

  it.each(["", "Home", "ALL", "titles", "title", " title:a"])("the unknown text %j reads as Home", (text) => {
    expect(routeOfText(text)).toEqual(HOME);
  });

  it("tells routes apart by view and by title id", () => {
    const routes = [HOME, ALL_GAMES, titleRoute("a"), titleRoute("b"), titleRoute("")];
    for (const a of routes) {
      for (const b of routes) expect(sameRoute(a, b), `${routeText(a)} / ${routeText(b)}`).toBe(a === b);
    }
    expect(sameRoute(titleRoute("a"), titleRoute("a"))).toBe(true);
  });
});
