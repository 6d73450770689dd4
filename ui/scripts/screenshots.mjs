// Screenshots of the built page (dist/) against the fake shell, compared with the references in
// screenshots/, then the stylesheet's checks. `--update` writes the references instead of comparing;
// `--only=NAME` takes one shot alone. Drives Debian's chromium, headless.
import { build } from "esbuild";
import { existsSync } from "node:fs";
import { mkdir, mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { availableParallelism, tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import pixelmatch from "pixelmatch";
import { chromium } from "playwright-core";
import { PNG } from "pngjs";
import { fixtureArt } from "./fixture-art.mjs";
import { serve } from "./static-server.mjs";
import { runStyleChecks } from "./style-checks.mjs";

const ui = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const references = join(ui, "screenshots");
const actualDir = join(references, "actual");
const update = process.argv.includes("--update");
const only = process.argv.find((a) => a.startsWith("--only="))?.slice("--only=".length);
const browserPath = process.env.CHROMIUM ?? "/usr/bin/chromium";

// A pixel counts as different past pixelmatch's colour threshold; a shot passes while at most this
// share of its pixels differ (font hinting and antialiasing move a few edge pixels between runs).
const PIXEL_THRESHOLD = 0.1;
const MAX_DIFF_SHARE = 0.002;

const SIZES = [
  { width: 1180, height: 740 },
  { width: 940, height: 620 },
];

const click = (name) => async (page) => page.getByRole("button", { name, exact: true }).click();

const by = (selector) => async (page) => page.locator(selector).first().click();
const steps = (...acts) => async (page) => {
  for (const act of acts) await act(page);
};
const THREE_SCRIPTS = "Путешествие к звёздам — 星の海の物語 — رحلة إلى النجوم البعيدة";
const railTo = (name) => by(`nav.rail .rail-item[aria-label="${name}"]`);
const cardTo = (name) => steps(railTo("All games"), (page) => page.locator(".card", { hasText: name }).click());
const openSettings = click("Settings");

const SCREENS = [
  { name: "signin", scenario: "signin", ready: ".signin-choices" },
  { name: "signin-error", scenario: "signin-error", ready: ".signin-error" },
  { name: "signin-qr", scenario: "signin-qr", ready: ".qr-frame img" },
  { name: "signin-browser", scenario: "signin-browser", ready: ".pending .orbit.big" },
  { name: "library-empty", scenario: "library-empty", ready: ".empty" },
  {
    name: "home",
    scenario: "library",
    ready: ".hero",
    bounds: [
      [".news-title", ".news-card"],
      [".news-text", ".news-card"],
      [".friend-name", ".friend"],
    ],
  },
  { name: "home-running", scenario: "library-running", ready: ".rail-running" },
  { name: "all-games", scenario: "library", ready: ".hero", act: railTo("All games"), after: ".grid", bounds: [[".card-name", ".card"]] },
  { name: "title-update", scenario: "library", ready: ".hero", act: railTo("Ashfall"), after: ".game-top" },
  { name: "title-ready", scenario: "library", ready: ".hero", act: railTo("Brightwater"), after: ".primary.play" },
  { name: "title-running", scenario: "library-running", ready: ".hero", act: railTo("Brightwater"), after: ".primary.running" },
  { name: "title-installing", scenario: "library", ready: ".hero", act: railTo("Cobalt Run"), after: ".progress" },
  { name: "title-broken", scenario: "library", ready: ".hero", act: railTo("Driftwood"), after: ".game-error" },
  { name: "title-not-installed", scenario: "library", ready: ".hero", act: cardTo("Emberlight"), after: ".game-top" },
  { name: "title-not-released", scenario: "library", ready: ".hero", act: cardTo("Fable of Nine"), after: ".game-top" },
  {
    name: "title-three-scripts",
    scenario: "library",
    ready: ".hero",
    act: railTo(THREE_SCRIPTS),
    after: ".game-top",
    bounds: [[".game-head h2", ".game-top"]],
  },
  { name: "title-details", scenario: "library", ready: ".hero", act: steps(railTo("Ashfall"), (page) => page.getByRole("tab", { name: "Details" }).click()), after: ".game-details" },
  {
    name: "title-channel-open",
    scenario: "library",
    ready: ".hero",
    act: steps(railTo("Ashfall"), by(".select-button")),
    after: ".select-list",
    // Without room below, the list opens upward rather than past the window's edge.
    bounds: [[".select-list", "viewport"]],
  },
  {
    name: "title-status",
    scenario: "library-feed",
    ready: ".status-chip",
    act: steps(railTo("Ashfall"), by(".game-hint")),
    after: ".game-panel .feed",
  },
  { name: "drawer", scenario: "library-feed", ready: ".status-chip", act: by(".status-chip"), after: ".drawer .feed" },
  {
    name: "drawer-long-notice",
    scenario: "library-long-notice",
    ready: ".status-chip",
    act: by(".status-chip"),
    after: ".drawer .feed",
    bounds: [
      [".feed-body", ".drawer"],
      [".drawer", "viewport"],
    ],
  },
  { name: "friends-conversations", scenario: "library", ready: ".friends", act: by('.friends-tab[aria-label^="Conversations"]'), after: ".conversation" },
  { name: "friends-add", scenario: "library", ready: ".friends", act: by('.friends-tab[aria-label^="Add a friend"]'), after: ".add-friend" },
  { name: "friends-offline", scenario: "friends-offline", ready: ".friends-offline" },
  {
    name: "friends-long-name",
    scenario: "friends-long-name",
    ready: ".friends-list",
    bounds: [
      [".friend-name", ".friend"],
      [".friend", ".friends"],
    ],
  },
  { name: "chat-dock", scenario: "library", ready: ".friends-list", act: by(".friend-main"), after: ".bubble" },
  {
    name: "chat-toast",
    scenario: "library",
    ready: ".friends-list",
    act: steps(click("Hide the friends panel"), async (page) =>
      page.evaluate(() =>
        window.__fakeShell.emit("chat", { id: "w1", from_id: "Kestrel", to_id: "p-1", body: "one more round?", sent_at: new Date().toISOString() }),
      ),
    ),
    after: ".toast-action",
  },
  { name: "settings-general", scenario: "settings", ready: ".friends", act: openSettings, after: ".modal" },
  { name: "settings-launcher", scenario: "settings", ready: ".friends", act: steps(openSettings, click("Launcher")), after: ".quit-row" },
  { name: "settings-game", scenario: "settings", ready: ".friends", act: steps(openSettings, (page) => page.locator(".modal-nav-item", { hasText: "Brightwater" }).click()), after: ".about-list" },
  {
    name: "settings-save-failed",
    scenario: "settings-save-fails",
    ready: ".friends",
    act: steps(openSettings, click("Save")),
    after: ".toast.bad",
    errorToast: true,
  },
];

const SHOTS = [
  { name: "waiting", scenario: "waiting", ready: ".waiting-screen" },
  { name: "waiting-restoring", scenario: "restoring", ready: ".titlebar-right" },
  { name: "titlebar", scenario: "titlebar", ready: ".status-chip", clip: "header.titlebar" },
  { name: "titlebar-window", scenario: "titlebar", ready: ".status-chip" },
  { name: "confirm-signout", scenario: "signout", ready: ".app.framed", act: click("Sign out"), after: ".confirm" },
  { name: "confirm-restart", scenario: "update-ready", ready: ".toast-action", act: click("Restart now"), after: ".confirm" },
  { name: "toast-error", scenario: "error-toast", ready: ".app.framed", act: click("Close to tray"), after: ".toast.bad", errorToast: true },
  { name: "toast-update-downloading", scenario: "update-downloading", ready: ".toast" },
  { name: "toast-update-ready", scenario: "update-ready", ready: ".toast-action" },
  { name: "toast-update-failed", scenario: "update-failed", ready: ".toast.bad", errorToast: true },
  ...SCREENS,
];

/** Elements that must stay inside their box: left and right edges, and no text spilling out. */
async function boundsProblems(page, pairs) {
  return page.evaluate((list) => {
    const out = [];
    for (const [inner, outer] of list) {
      const found = [...document.querySelectorAll(inner)];
      if (found.length === 0) out.push(`no ${inner}`);
      for (const el of found) {
        const r = el.getBoundingClientRect();
        const box =
          outer === "viewport"
            ? { left: 0, right: innerWidth, top: 0, bottom: innerHeight }
            : el.closest(outer)?.getBoundingClientRect();
        if (!box) {
          out.push(`${inner} outside any ${outer}`);
          continue;
        }
        if (r.left < box.left - 0.5 || r.right > box.right + 0.5) {
          out.push(`${inner} reaches past ${outer} (${r.left}-${r.right} in ${box.left}-${box.right})`);
        }
        if (outer === "viewport" && (r.top < -0.5 || r.bottom > box.bottom + 0.5)) out.push(`${inner} reaches past the window`);
        const cs = getComputedStyle(el);
        if (cs.overflowX === "visible" && el.scrollWidth > el.clientWidth + 1) {
          out.push(`${inner} spills its text (${el.scrollWidth} > ${el.clientWidth})`);
        }
      }
    }
    return out;
  }, pairs);
}

// The browser sees only Debian's DejaVu fonts, so that fonts installed on the machine for anything
// else cannot change the pictures.
async function pinnedFonts() {
  const dir = await mkdtemp(join(tmpdir(), "vexo-fonts-"));
  const conf = join(dir, "fonts.conf");
  await writeFile(
    conf,
    `<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>${dir}/cache</cachedir>
  <include ignore_missing="yes">/etc/fonts/conf.d</include>
</fontconfig>
`,
  );
  return { dir, conf };
}

async function fakeShellScript() {
  const out = await build({
    entryPoints: [join(ui, "src/bridge/fakePage.ts")],
    bundle: true,
    write: false,
    format: "iife",
    target: "es2022",
  });
  return out.outputFiles[0].text;
}

function compare(expectedPng, actualPng) {
  const expected = PNG.sync.read(expectedPng);
  const actual = PNG.sync.read(actualPng);
  if (expected.width !== actual.width || expected.height !== actual.height) {
    return { ok: false, why: `size ${actual.width}x${actual.height}, reference ${expected.width}x${expected.height}` };
  }
  const diff = new PNG({ width: actual.width, height: actual.height });
  const differing = pixelmatch(expected.data, actual.data, diff.data, actual.width, actual.height, {
    threshold: PIXEL_THRESHOLD,
  });
  const share = differing / (actual.width * actual.height);
  return { ok: share <= MAX_DIFF_SHARE, why: `${differing} pixels differ (${(share * 100).toFixed(3)}%)`, diff };
}

async function shoot(browser, baseUrl, fake, shot, size) {
  const context = await browser.newContext({ viewport: size, deviceScaleFactor: 1, reducedMotion: "reduce" });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push(`page error: ${error.message}`));
  page.on("console", (msg) => {
    // Failed loads are told by the response handler below, with their address.
    if (msg.type() === "error" && !msg.text().startsWith("Failed to load resource")) {
      problems.push(`console error: ${msg.text()}`);
    }
  });
  page.on("request", (request) => {
    // The page opens no connection of its own: everything it loads comes from where it is served.
    const url = request.url();
    if (!url.startsWith(baseUrl) && !url.startsWith("data:") && !url.startsWith("blob:")) {
      problems.push(`a request to ${url}`);
    }
  });
  page.on("response", (response) => {
    // The browser asks for a site icon by itself; the page has none.
    if (response.status() >= 400 && !response.url().endsWith("/favicon.ico")) {
      problems.push(`${response.status()} for ${response.url()}`);
    }
  });
  await page.addInitScript(`window.__vexoScenario = ${JSON.stringify(shot.scenario)};`);
  await page.addInitScript(fake);
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  try {
    await page.goto(baseUrl);
    await page.waitForSelector(shot.ready);
    if (shot.act) {
      await shot.act(page);
      await page.waitForSelector(shot.after);
      // Off every control, so no hover look ends up in the picture.
      await page.mouse.move(1, size.height - 1);
    }
    // Let pending answers and effects settle before the picture.
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const target = shot.clip ? page.locator(shot.clip) : page;
    const png = await target.screenshot({ animations: "disabled", caret: "hide" });
    if (shot.bounds) problems.push(...(await boundsProblems(page, shot.bounds)));
    // An error toast in a picture is a fault of the state it shows, unless the shot is of that toast.
    const errors = await page.locator(".toast.bad .toast-body").allTextContents();
    if (!shot.errorToast && errors.length > 0) problems.push(`an error toast: ${errors.join(" | ")}`);
    const violations = await page.evaluate(() => window.__cspViolations);
    for (const v of violations) problems.push(`content security policy: ${v}`);
    return { png, problems };
  } finally {
    await context.close();
  }
}

/** The entry document must load one module script and one stylesheet from assets/, nothing inline. */
function checkEntryDocument(html) {
  const problems = [];
  const scripts = [...html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/g)];
  if (scripts.length !== 1) problems.push(`${scripts.length} scripts`);
  for (const [, attrs, body] of scripts) {
    if (!/type="module"/.test(attrs) || !/src="\/assets\/[^"]+\.js"/.test(attrs)) problems.push(`script ${attrs}`);
    if (body.trim() !== "") problems.push("an inline script");
  }
  if (!/<link rel="stylesheet" crossorigin href="\/assets\/[^"]+\.css">/.test(html)) problems.push("no stylesheet link");
  if (/<style\b|\sstyle=|\son[a-z]+=/i.test(html)) problems.push("inline style or handler");
  if (!/<div id="root"><\/div>/.test(html)) problems.push("no empty root element");
  return problems;
}

/** Shots at once: one a core the process may use, at most four (VEXO_SHOT_WORKERS sets it). */
function workers() {
  const asked = Number(process.env.VEXO_SHOT_WORKERS);
  return Number.isInteger(asked) && asked > 0 ? asked : Math.min(4, availableParallelism());
}

/** Runs `run` over `items`, `width` at a time; one promise per item, in the items' order. */
function inOrder(items, width, run) {
  const settled = items.map(() => {
    let resolve;
    let reject;
    const promise = new Promise((yes, no) => {
      resolve = yes;
      reject = no;
    });
    // Awaited in order later; a failure before its turn must not count as unhandled meanwhile.
    promise.catch(() => {});
    return { promise, resolve, reject };
  });
  let next = 0;
  const worker = async () => {
    while (next < items.length) {
      const i = next++;
      try {
        settled[i].resolve(await run(items[i]));
      } catch (error) {
        settled[i].reject(error);
      }
    }
  };
  for (let w = 0; w < Math.min(width, items.length); w++) worker();
  return settled.map((s) => s.promise);
}

async function main() {
  if (!existsSync(join(ui, "dist/index.html"))) throw new Error("dist/ is missing: run npm run build first");
  const entryProblems = checkEntryDocument(await readFile(join(ui, "dist/index.html"), "utf8"));
  if (entryProblems.length > 0) throw new Error(`dist/index.html: ${entryProblems.join("; ")}`);
  if (!existsSync(browserPath)) throw new Error(`no browser at ${browserPath} (scripts/deps installs chromium)`);
  const fake = await fakeShellScript();
  const server = await serve(join(ui, "dist"), fixtureArt());
  const fonts = await pinnedFonts();
  const browser = await chromium.launch({
    executablePath: browserPath,
    headless: true,
    env: { ...process.env, FONTCONFIG_FILE: fonts.conf },
    args: [
      "--no-sandbox",
      "--disable-dev-shm-usage",
      "--font-render-hinting=none",
      "--disable-gpu",
      "--force-color-profile=srgb",
    ],
  });
  await rm(actualDir, { recursive: true, force: true });
  let passed = 0;
  let failed = 0;
  try {
    const jobs = SHOTS.filter((shot) => !only || shot.name === only).flatMap((shot) =>
      SIZES.map((size) => ({ shot, size })),
    );
    // Each shot is a page of its own in one browser: a few at a time keep the cores busy. Their lines
    // and files still come in the list's order.
    const shots = inOrder(jobs, workers(), ({ shot, size }) => shoot(browser, server.url, fake, shot, size));
    for (const [i, { shot, size }] of jobs.entries()) {
      const file = `${shot.name}-${size.width}x${size.height}.png`;
      const label = `${shot.name} at ${size.width}x${size.height}`;
      const { png, problems } = await shots[i];
      const reference = join(references, file);
      if (problems.length > 0) {
        failed++;
        console.log(`FAIL ${label}: ${problems.join("; ")}`);
        continue;
      }
      if (!update && !existsSync(reference)) {
        failed++;
        console.log(`FAIL ${label}: no reference ${file} (npm run screenshots:update writes it)`);
        continue;
      }
      if (update) {
        await writeFile(reference, png);
        passed++;
        console.log(`wrote ${file}`);
        continue;
      }
      const result = compare(await readFile(reference), png);
      if (result.ok) {
        passed++;
        console.log(`ok   ${label}: ${result.why}`);
      } else {
        failed++;
        await mkdir(actualDir, { recursive: true });
        await writeFile(join(actualDir, file), png);
        if (result.diff) await writeFile(join(actualDir, file.replace(/\.png$/, ".diff.png")), PNG.sync.write(result.diff));
        console.log(`FAIL ${label}: ${result.why}; see screenshots/actual/${file}`);
      }
    }
    if (!only) {
      const styles = await runStyleChecks(browser, server.url, fake);
      passed += styles.passed;
      failed += styles.failed;
    }
  } finally {
    await browser.close();
    await server.close();
    await rm(fonts.dir, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  if (failed > 0 || passed === 0) process.exitCode = 1;
}

main().catch((error) => {
  console.error(error);
  process.exitCode = 1;
});
