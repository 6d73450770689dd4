import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { initialOf } from "../format/initialOf";
import { BrandMark, sparkle } from "./BrandMark";

describe("the brand mark", () => {
  it("draws a sparkle with plain decimal control points", () => {
    expect(sparkle(812, 286, 74)).toBe(
      "M812 212 Q837.16 260.84 886 286 Q837.16 311.16 812 360 Q786.84 311.16 738 286 Q786.84 260.84 812 212 Z",
    );
  });

  it("names its gradient after its id, hidden from assistive technology", () => {
    const { container } = render(<BrandMark className="rail-mark" id="rail" />);
    const svg = container.querySelector("svg")!;
    expect(svg.getAttribute("class")).toBe("rail-mark");
    expect(svg.getAttribute("aria-hidden")).toBe("true");
    expect(svg.getAttribute("focusable")).toBe("false");
    expect(svg.querySelector("linearGradient")!.id).toBe("rail-fill");
    expect([...svg.querySelectorAll("stop")].map((s) => s.getAttribute("stop-color"))).toEqual([
      "var(--mark-top, #ff5ca8)",
      "var(--mark-bottom, #7a5cff)",
    ]);
    const paths = [...svg.querySelectorAll("path")];
    expect(paths.map((p) => p.getAttribute("fill"))).toEqual(["url(#rail-fill)", "url(#rail-fill)"]);
    expect(paths[0]!.getAttribute("fill-rule")).toBe("evenodd");
  });

  it("defaults its id to mark", () => {
    const { container } = render(<BrandMark className="brandmark" />);
    expect(container.querySelector("linearGradient")!.id).toBe("mark-fill");
  });
});

describe("initialOf", () => {
  it.each([
    { name: "  nightjar  ", initial: "N" },
    { name: "Zed", initial: "Z" },
    { name: "", initial: "?" },
    { name: "   ", initial: "?" },
    { name: "élan", initial: "É" },
  ])("$name gives $initial", ({ name, initial }) => {
    expect(initialOf(name)).toBe(initial);
  });
});
