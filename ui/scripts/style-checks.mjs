// Checks of the stylesheet's behaviour in the real browser: reduced motion, the keyboard-only focus
// ring, the two width queries, what text can be selected, disabled buttons at rest, and the chat
// dock following the friends column, each on elements it adds to the page; then checks on the page's
// own screens in a state of the fake shell: the sign-in code, the type scale of the headings, pages
// opening at their top, Cancel within reach, one tooltip per rail tile, the running button's hover,
// errors over an open dialog and toasts that stay put under the pointer.

const ACCENT = "rgb(255, 92, 168)";

async function withPage(browser, baseUrl, fake, check) {
  const context = await browser.newContext({ deviceScaleFactor: 1, ...check.options });
  const page = await context.newPage();
  if (check.clock) await page.clock.install();
  await page.addInitScript(`window.__vexoScenario = ${JSON.stringify(check.scenario ?? "waiting")};`);
  await page.addInitScript(fake);
  try {
    await page.goto(baseUrl);
    await page.waitForSelector(check.ready ?? ".waiting-screen");
    return await check.run(page);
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
    name: "only inputs, about values, update notes and bubbles can be selected (the sign-in code: below)",
    options: { viewport: { width: 1180, height: 740 } },
    run: async (page) => {
      await add(
        page,
        `<p id="p">text</p><input id="i">` +
          `<dl class="about"><dd id="d">v</dd></dl><div id="n" class="update-notes">n</div><div id="m" class="bubble">m</div>`,
      );
      const sel = async (id) => (await style(page, `#${id}`, "user-select"))["user-select"];
      return expectEqual(
        [await sel("p"), await sel("i"), await sel("d"), await sel("n"), await sel("m")],
        ["none", "text", "text", "text", "text"],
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
  // The page's own screens from here on.
  {
    name: "the sign-in code is in the sign-in monospace, letter-spaced and selectable",
    scenario: "signin-qr",
    ready: ".qr-frame img",
    options: { viewport: { width: 1180, height: 740 } },
    run: async (page) => {
      const code = page.locator(".pending-code").getByText("WXYZ-1234", { exact: true });
      const got = await code.evaluate((el) => {
        const cs = getComputedStyle(el);
        return [el.closest(".pending") !== null, cs.fontFamily, cs.letterSpacing, parseFloat(cs.fontSize), cs.userSelect, cs.color];
      });
      const [inPending, family, spacing, size, select, colour] = got;
      return expectEqual(
        [inPending, family, (parseFloat(spacing) / size).toFixed(2), select, colour],
        [true, "ui-monospace, \"Cascadia Mono\", monospace", "0.14", "text", "rgb(236, 235, 244)"],
      );
    },
  },
  {
    name: "the main headings follow the type scale",
    scenario: "library",
    ready: ".hero",
    options: { viewport: { width: 1180, height: 740 } },
    run: async (page) => {
      const type = (selector) =>
        page.locator(selector).first().evaluate((el) => {
          const cs = getComputedStyle(el);
          const size = parseFloat(cs.fontSize);
          const spacing = cs.letterSpacing === "normal" ? 0 : parseFloat(cs.letterSpacing);
          return [cs.fontSize, cs.fontWeight, +(spacing / size).toFixed(3), cs.animationName];
        });
      const got = {
        home: await type(".stage-head h1"),
        section: await type(".stage-section"),
        hero: await type(".hero-head h2"),
        news: await type(".news-title"),
      };
      await page.locator('nav.rail .rail-item[aria-label="Ashfall"]').click();
      await page.waitForSelector(".game-top");
      got.title = await type(".game-head h2");
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await page.waitForSelector(".modal");
      got.settings = await type(".modal-nav h2");
      got.tab = await type(".modal-title");
      return expectEqual(got, {
        home: ["26px", "650", -0.008, "none"],
        section: ["17px", "650", 0, "none"],
        hero: ["34px", "700", -0.02, "rise"],
        news: ["15px", "650", 0, "none"],
        title: ["46px", "700", -0.03, "rise"],
        settings: ["19px", "700", 0, "none"],
        tab: ["20px", "650", 0, "none"],
      });
    },
  },
  {
    name: "a page opened after another was scrolled starts at its top",
    scenario: "library",
    ready: ".hero",
    options: { viewport: { width: 940, height: 620 } },
    run: async (page) => {
      const tops = [];
      for (const next of ["All games", "Ashfall", "Home", "Brightwater"]) {
        await page.locator(".stage").evaluate((el) => el.scrollTo(0, el.scrollHeight));
        const scrolled = await page.locator(".stage").evaluate((el) => el.scrollTop);
        await page.locator(`nav.rail .rail-item[aria-label="${next}"]`).click();
        tops.push([next, scrolled > 0, await page.locator(".stage").evaluate((el) => el.scrollTop)]);
      }
      return expectEqual(tops, [
        ["All games", true, 0],
        ["Ashfall", true, 0],
        ["Home", true, 0],
        ["Brightwater", true, 0],
      ]);
    },
  },
  ...[
    { width: 1180, height: 740 },
    { width: 940, height: 620 },
  ].map((viewport) => ({
    name: `the pending sign-in at ${viewport.width}x${viewport.height} keeps Cancel within reach`,
    scenario: "signin-qr",
    ready: ".qr-frame img",
    options: { viewport, reducedMotion: "reduce" },
    run: async (page) => {
      const cancel = page.getByRole("button", { name: "Cancel", exact: true });
      // Brought into view from the top of the view, it stops 16px clear of the window's edge.
      await cancel.evaluate((el) => el.scrollIntoView({ block: "nearest" }));
      const box = await cancel.boundingBox();
      // A trial click scrolls the button into view and fails unless the pointer would hit it.
      await cancel.click({ trial: true, timeout: 3000 });
      const mark = await page.locator(".signin-mark").evaluate((el) => {
        el.scrollIntoView();
        const r = el.getBoundingClientRect();
        return r.top >= 0;
      });
      return expectEqual([box.y >= 16 - 0.5 && box.y + box.height <= viewport.height - 16 + 0.5, mark], [true, true]);
    },
  })),
  {
    name: "a friend row sets the tag 2px after the name and ends in Join, or in the remove button",
    scenario: "library",
    ready: ".friends .friend",
    options: { viewport: { width: 1180, height: 740 }, reducedMotion: "reduce" },
    run: async (page) => {
      const row = (name) =>
        page.locator(".friends .friend", { has: page.locator(".friend-name", { hasText: name }) }).evaluate((el) => {
          const name = el.querySelector(".friend-name");
          const text = document.createRange();
          text.selectNodeContents(name.firstChild);
          const tag = name.querySelector(".tag").getBoundingClientRect();
          const box = el.getBoundingClientRect();
          const last = [...el.querySelectorAll(":scope > button")].sort(
            (a, b) => b.getBoundingClientRect().right - a.getBoundingClientRect().right,
          )[0];
          return {
            tagAfterName: Math.round(tag.left - text.getBoundingClientRect().right),
            sameLine: Math.round(tag.top) === Math.round(text.getBoundingClientRect().top),
            atTheEnd: last.textContent,
            fromTheRight: Math.round(box.right - last.getBoundingClientRect().right),
          };
        });
      // Under the pointer the remove button shows before Join, which keeps its place.
      const kestrel = page.locator(".friends .friend", { has: page.locator(".friend-name", { hasText: "Kestrel" }) });
      const joinBefore = await kestrel.getByRole("button", { name: "Join", exact: true }).boundingBox();
      await kestrel.hover();
      const joinHovered = await kestrel.getByRole("button", { name: "Join", exact: true }).boundingBox();
      const remove = await kestrel.getByRole("button", { name: "Remove Kestrel#A1B2", exact: true }).evaluate((el) => [
        getComputedStyle(el).opacity,
        el.getBoundingClientRect().right <= el.parentElement.querySelector(".accept").getBoundingClientRect().left,
      ]);
      return expectEqual(
        [await row("Kestrel"), await row("Osprey"), joinHovered.x === joinBefore.x, remove],
        [
          { tagAfterName: 2, sameLine: true, atTheEnd: "Join", fromTheRight: 4 },
          { tagAfterName: 2, sameLine: true, atTheEnd: "×", fromTheRight: 4 },
          true,
          ["1", true],
        ],
      );
    },
  },
  {
    name: "the tag sits 2px after the name in the account chip, the own header and a request",
    scenario: "library",
    ready: ".friends .me-name",
    options: { viewport: { width: 1180, height: 740 }, reducedMotion: "reduce" },
    run: async (page) => {
      const gap = (selector) =>
        page.locator(selector).first().evaluate((el) => {
          const tag = el.querySelector(".tag") ?? el.parentElement.querySelector(".tag");
          const text = document.createRange();
          text.selectNodeContents(el.classList.contains("chip-name") ? el : el.firstChild);
          return Math.round(tag.getBoundingClientRect().left - text.getBoundingClientRect().right);
        });
      const inHeader = await gap(".friends .me-name");
      await page.getByRole("tab", { name: /^Add a friend/ }).click();
      await page.waitForSelector(".friends .request");
      const inRequest = await gap(".friends .request-name");
      // The account chip shows while the friends panel is hidden.
      await page.getByRole("button", { name: "Hide the friends panel", exact: true }).click();
      await page.waitForSelector(".account-chip");
      return expectEqual([inHeader, inRequest, await gap(".account-chip .chip-name")], [2, 2, 2]);
    },
  },
  {
    name: "a rail tile shows one tooltip on hover, its own",
    scenario: "library",
    ready: ".hero",
    options: { viewport: { width: 1180, height: 740 }, reducedMotion: "reduce" },
    run: async (page) => {
      const tile = page.locator('nav.rail .rail-item[aria-label="Ashfall"]');
      const before = await tile.getAttribute("title");
      await tile.hover();
      const during = await tile.evaluate((el) => [el.hasAttribute("title"), getComputedStyle(el.querySelector(".rail-tip")).opacity]);
      return expectEqual([before, ...during], ["Ashfall", false, "1"]);
    },
  },
  {
    name: "the running button keeps its own look under the pointer",
    scenario: "library-running",
    ready: ".hero",
    options: { viewport: { width: 1180, height: 740 }, reducedMotion: "reduce" },
    run: async (page) => {
      await page.locator('nav.rail .rail-item[aria-label="Brightwater"]').click();
      const button = page.locator(".primary.running");
      const look = () =>
        button.evaluate((el) => {
          const cs = getComputedStyle(el);
          return [cs.backgroundColor, cs.backgroundImage, cs.filter, cs.transform, cs.boxShadow];
        });
      const resting = await look();
      await button.hover();
      return expectEqual(await look(), resting);
    },
  },
  {
    name: "an error raised in Settings is seen over it while it stays open",
    scenario: "settings-save-fails",
    ready: ".friends",
    options: { viewport: { width: 940, height: 620 } },
    run: async (page) => {
      await page.getByRole("button", { name: "Settings", exact: true }).click();
      await page.getByRole("button", { name: "Save", exact: true }).click();
      const toast = page.locator(".toast.bad");
      await toast.waitFor();
      const onTop = await toast.evaluate((el) => {
        const r = el.getBoundingClientRect();
        return el.contains(document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2));
      });
      return expectEqual([onTop, await page.locator(".modal").isVisible()], [true, true]);
    },
  },
  {
    name: "a toast under the pointer stays in its place and goes once the pointer leaves",
    scenario: "error-toast",
    ready: ".app.framed",
    clock: true,
    options: { viewport: { width: 1180, height: 740 }, reducedMotion: "reduce" },
    run: async (page) => {
      const close = page.getByRole("button", { name: "Close to tray", exact: true });
      await close.click();
      await page.clock.runFor(2000);
      await close.click();
      const toasts = page.locator(".toast:not(.gone)");
      await page.waitForFunction(() => document.querySelectorAll(".toast").length === 2);
      const second = toasts.nth(1);
      const before = await second.boundingBox();
      await second.hover();
      // The first toast's time runs out while the pointer rests on the second.
      await page.clock.runFor(5000);
      const held = [await toasts.count(), await second.boundingBox()];
      await page.mouse.move(600, 300);
      // Then the first goes at once, and the second when its own time is up.
      await page.clock.runFor(1500);
      return expectEqual([held[0], held[1].y === before.y, await page.locator(".toast").count()], [2, true, 0]);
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
      why = await withPage(browser, baseUrl, fake, check);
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
