// Pictures for the screenshot run's titles, served beside the built page: each title its own icon,
// cover and background, and one address whose bytes are no picture, so its fallback shows.

const SIZES = { icon: [128, 128], cover: [600, 800], background: [1920, 1080] };

const TITLES = {
  ashfall: { sky: ["#1d0b10", "#7a2415"], sun: "#ff8a3d", land: "#12070a", ridge: 0.62 },
  brightwater: { sky: ["#06243a", "#2f8fa8"], sun: "#ffe6a8", land: "#041822", ridge: 0.7 },
  cobalt: { sky: ["#070b24", "#2d3ea8"], sun: "#9fb4ff", land: "#050716", ridge: 0.66 },
};

function picture(look, [w, h], kind) {
  // On a background the subject stands right, where the page's darkening of the left leaves it seen.
  const cx = kind === "background" ? w * 0.7 : w * 0.5;
  const ground = h * look.ridge;
  const r = Math.min(w, h) * (kind === "icon" ? 0.22 : 0.16);
  const peaks = [0, 0.18, 0.34, 0.5, 0.66, 0.82, 1].map((f, i) => `${(f * w).toFixed(1)},${(ground - (i % 2 ? 0.16 : 0.04) * h).toFixed(1)}`);
  return (
    `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">` +
    `<defs><linearGradient id="s" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${look.sky[0]}"/>` +
    `<stop offset="1" stop-color="${look.sky[1]}"/></linearGradient></defs>` +
    `<rect width="${w}" height="${h}" fill="url(#s)"/>` +
    `<circle cx="${cx.toFixed(1)}" cy="${(ground - r * 0.6).toFixed(1)}" r="${r.toFixed(1)}" fill="${look.sun}"/>` +
    `<polygon points="0,${h} ${peaks.join(" ")} ${w},${h}" fill="${look.land}"/>` +
    `</svg>`
  );
}

/** Path to { type, body } of every picture the screenshot states name. */
export function fixtureArt() {
  const files = new Map();
  for (const [id, look] of Object.entries(TITLES)) {
    for (const [kind, size] of Object.entries(SIZES)) {
      files.set(`/art/${id}/${kind}.svg`, { type: "image/svg+xml", body: picture(look, size, kind) });
    }
  }
  // Served whole and fine, but no picture: the browser fails to decode it.
  files.set("/art/driftwood/broken.png", { type: "image/png", body: "these bytes are not a picture" });
  return files;
}
