// Checks of the stylesheet's behaviour in the real browser: reduced motion, the keyboard-only focus
// ring, the two width queries, what text can be selected, disabled buttons at rest, and the chat
// dock following the friends column. Each check loads the built page and adds the elements it needs.

const ACCENT = "rgb(255, 92, 168)";

async function withPage(browser, baseUrl, fake, options, body) {
  const context = await browser.newContext({ deviceScaleFactor: 1, ...options });
  const page = await context.newPage();
  await page.addInitScript(`window.__vexoScenario = "waiting";`);
  await page.addInitScript(fake);
  try {
    await page.goto(baseUrl);
    await page.waitForSelector(".waiting-screen");
    return await body(page);
  } finally {
    await context.close();
  }
}

const add = (page, html) =>
  page.evaluate((markup) => {
    const host = document.createElement("div");
    host.id = "check";
    host.innerHTML = markup;
    document.body.append(host);
  }, html);

const style = (page, selector, ...props) =>
  page.evaluate(
    ([sel, names]) => {
      const cs = getComputedStyle(document.querySelector(sel));
      return Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n)]));
    },
    [selector, props],
  );

function expectEqual(actual, expected) {
  const a = JSON.stringify(actual);
  const e = JSON.stringify(expected);
  return a === e ? null : `got ${a}, expected ${e}`;
}

const CHECKS = [
  {
    name: "reduced motion stills the orbit and the glow",
    options: { viewport: { width: 1180, height: 740 }, reducedMotion: "reduce" },
    run: async (page) => {
      await add(page, `<div class="orbit"></div>`);
      return expectEqual(
        [
          await style(page, "#check .orbit", "animation-duration", "animation-iteration-count"),
          await page.evaluate(() => getComputedStyle(document.querySelector(".app"), "::before").animationIterationCount),
        ],
        [{ "animation-duration": "1e-06s", "animation-iteration-count": "1" }, "1"],
      );
    },
  },
  {
    name: "without reduced motion the orbit turns for ever",
    options: { viewport: { width: 1180, height: 740 }, reducedMotion: "no-preference" },
    run: async (page) => {
      await add(page, `<div class="orbit"></div>`);
      return expectEqual(await style(page, "#check .orbit", "animation-duration", "animation-iteration-count"), {
        "animation-duration": "1.6s",
        "animation-iteration-count": "infinite",
      });
    },
  },
  {
    name: "the focus ring shows from the keyboard only",
    options: { viewport: { width: 1180, height: 740 } },
    run: async (page) => {
      await add(page, `<button id="a" class="ghost">A</button><button id="b" class="ghost">B</button>`);
      await page.click("#b");
      const clicked = await style(page, "#b", "outline-style");
      await page.keyboard.press("Shift+Tab");
      const keyed = await page.evaluate(() => document.activeElement.id);
      const ring = await style(page, "#a", "outline-style", "outline-width", "outline-color", "outline-offset");
      return expectEqual([clicked, keyed, ring], [
        { "outline-style": "none" },
        "a",
        { "outline-style": "solid", "outline-width": "2px", "outline-color": ACCENT, "outline-offset": "2px" },
      ]);
    },
  },
  {
    name: "at the minimum width neither width query applies",
    options: { viewport: { width: 940, height: 620 } },
    run: async (page) => {
      await add(page, `<div class="signin-choices"><div></div><div></div></div><nav class="modal-nav"></nav>`);
      const cols = await style(page, "#check .signin-choices", "grid-template-columns");
      const nav = await style(page, "#check .modal-nav", "width");
      return expectEqual([cols["grid-template-columns"].split(" ").length, nav.width], [2, "232px"]);
    },
  },
  {
    name: "narrow pages stack the sign-in choices and narrow the settings navigation",
    options: { viewport: { width: 700, height: 620 } },
    run: async (page) => {
      await add(page, `<div class="signin-choices"><div></div><div></div></div><nav class="modal-nav"></nav>`);
      const cols = await style(page, "#check .signin-choices", "grid-template-columns");
      const nav = await style(page, "#check .modal-nav", "width");
      return expectEqual([cols["grid-template-columns"].split(" ").length, nav.width], [1, "170px"]);
    },
  },
  {
    name: "only inputs, codes, about values, update notes and bubbles can be selected",
    options: { viewport: { width: 1180, height: 740 } },
    run: async (page) => {
      await add(
        page,
        `<p id="p">text</p><input id="i"><div class="pending-code"><strong id="c">AB</strong></div>` +
          `<dl class="about"><dd id="d">v</dd></dl><div id="n" class="update-notes">n</div><div id="m" class="bubble">m</div>`,
      );
      const sel = async (id) => (await style(page, `#${id}`, "user-select"))["user-select"];
      return expectEqual(
        [await sel("p"), await sel("i"), await sel("c"), await sel("d"), await sel("n"), await sel("m")],
        ["none", "text", "text", "text", "text", "text"],
      );
    },
  },
  {
    name: "a disabled primary button neither rises nor breathes",
    options: { viewport: { width: 1180, height: 740 } },
    run: async (page) => {
      await add(page, `<button id="p" class="primary play" disabled>Play</button>`);
      await page.hover("#p", { force: true });
      return expectEqual(await style(page, "#p", "transform", "animation-name", "opacity"), {
        transform: "none",
        "animation-name": "none",
        opacity: "0.45",
      });
    },
  },
  {
    name: "the chat dock sits left of the friends column, or at the edge without it",
    options: { viewport: { width: 1180, height: 740 } },
    run: async (page) => {
      await add(page, `<div class="app"><div id="w" class="chat-dock"></div></div><div class="app no-friends"><div id="wo" class="chat-dock"></div></div>`);
      return expectEqual([(await style(page, "#w", "right")).right, (await style(page, "#wo", "right")).right], [
        "310px",
        "14px",
      ]);
    },
  },
];

/** Runs every check; resolves with the lines to print and the counts. */
export async function runStyleChecks(browser, baseUrl, fake) {
  let passed = 0;
  let failed = 0;
  for (const check of CHECKS) {
    let why;
    try {
      why = await withPage(browser, baseUrl, fake, check.options, check.run);
    } catch (error) {
      why = String(error);
    }
    if (why === null) {
      passed++;
      console.log(`ok   style: ${check.name}`);
    } else {
      failed++;
      console.log(`FAIL style: ${check.name}: ${why}`);
    }
  }
  return { passed, failed };
}
