// The MB fields of both panels as a person types into them: the field keeps
// what is typed, an empty field included, and the size is taken when it is
// committed with Enter or by leaving the field, the minimum of 1 MB included.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { advancedGroup, press, sidebarGroup, startSmallWindow } from "./lib/minimum_size.mjs";
import { Keys, typeInto } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 30_000;

describe("the MB fields", () => {
  let small;
  let app;

  before(async () => {
    small = await startSmallWindow("mb-fields", {
      language: "en",
      settings: { mode: "simple", task: "compress", compressBy: "size", compressMb: 25 },
    });
    app = small.app;
  }, { timeout: 50_000 });

  after(async () => {
    await small?.stop();
  });

  const stored = () => app.executeSync("return JSON.parse(localStorage.getItem('settings'))");
  const shownIn = (css) => app.executeSync("return document.querySelector(arguments[0]).value", [css]);

  test("typing 16 into the simple panel's MB per file gives 16 MB in the plan", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "mb-simple", async () => {
      const field = "//aside//input[@type='number']";
      // emptied key by key: the field stays empty and nothing is sent
      await typeInto(app.session, field, `${Keys.Backspace}${Keys.Backspace}`);
      assert.equal(await shownIn("aside input[type=number]"), "");
      await typeInto(app.session, field, "16");
      assert.equal(await shownIn("aside input[type=number]"), "16");
      assert.equal((await stored()).compressMb, 25);
      await typeInto(app.session, field, Keys.Enter);
      await waitFor(async () => (await stored()).compressMb === 16, { what: "16 MB stored" });
      assert.equal(await shownIn("aside input[type=number]"), "16");
      // the result panel plans the selected video at exactly that size
      const planned = await app.executeSync("return document.querySelector('main section .w-36').firstElementChild.textContent");
      assert.equal(planned, "16\u00a0MB");
    }),
  );

  test("the advanced panel's Each file takes a fraction on leaving the field, and at least 1 MB", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "mb-advanced", async () => {
      await press(app, `${sidebarGroup(1)}/button[2]`);
      await press(app, `${advancedGroup(1)}/button[2]`);
      const each = "(//aside//fieldset//details)[1]//input[@type='number']";
      const css = "aside details input[type=number]";
      await waitFor(async () => (await stored()).video.rate === "size", { what: "the video aimed at a size" });
      const before = (await stored()).video.targetMb;
      await typeInto(app.session, each, `${Keys.Backspace.repeat(String(before).length)}12.5`);
      assert.equal(await shownIn(css), "12.5");
      assert.equal((await stored()).video.targetMb, before);
      await typeInto(app.session, each, Keys.Tab);
      await waitFor(async () => (await stored()).video.targetMb === 12.5, { what: "12.5 MB stored" });
      // below the minimum: the committed size is 1 MB, and the field then shows it
      await typeInto(app.session, each, `${Keys.Backspace.repeat(4)}0.5`);
      assert.equal(await shownIn(css), "0.5");
      await typeInto(app.session, each, Keys.Enter);
      await waitFor(async () => (await stored()).video.targetMb === 1, { what: "1 MB stored" });
      assert.equal(await shownIn(css), "1");
    }),
  );
});
