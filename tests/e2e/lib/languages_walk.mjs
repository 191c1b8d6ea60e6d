// One suite per group of languages: the window at 760 x 480, switched to each
// language through the settings dialog, walked screen by screen. Every text
// must fit its box, and every dialog button must be reachable.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { withScreenshotOnFailure } from "./app.mjs";
import {
  advancedGroup,
  assertDialogButtonsReachable,
  feedbackButton,
  misfits,
  press,
  settingsButton,
  sidebarGroup,
  startSmallWindow,
  WIDTH,
  HEIGHT,
} from "./minimum_size.mjs";
import { Keys, pressKeys } from "./ui.mjs";
import { waitFor } from "./webdriver.mjs";

const TEST_TIMEOUT = 60_000;
const tabs = ["general", "privacy", "about"];

export function describeLanguagesAtMinimumSize(languages) {
  describe(`the window at ${WIDTH} x ${HEIGHT} in ${languages.join(", ")}`, () => {
    let small;
    let app;

    before(async () => {
      small = await startSmallWindow(`minimum-size-${languages.join("-")}`, {
        language: "en",
        settings: { mode: "simple", task: "convert" },
      });
      app = small.app;
    }, { timeout: 50_000 });

    after(async () => {
      await small?.stop();
    });

    const noDialog = () =>
      waitFor(() => app.executeSync("return document.querySelector('[role=dialog]') === null"), { what: "no dialog" });

    // The settings dialog, opened by its button; the language is chosen on its
    // first tab, and the window is rebuilt in it with the dialog still open.
    async function settingsDialog(language, problems) {
      await press(app, settingsButton);
      await press(app, `//select[@id='settings-language']/option[@value='${language}']`);
      await waitFor(() => app.executeSync("return document.documentElement.lang === arguments[0]", [language]), {
        what: `the window in ${language}`,
      });
      for (const [index, tab] of tabs.entries()) {
        await press(app, `//div[@role='tablist']/button[${index + 1}]`);
        await waitFor(
          () => app.executeSync("return document.querySelector('[role=tab][aria-selected=true]')?.id === arguments[0]", [`settings-tab-${tab}`]),
          { what: `the ${tab} tab` },
        );
        problems.push(...(await misfits(app, `settings dialog, ${tab}`, "[role=dialog]")));
        await assertDialogButtonsReachable(app, `settings dialog, ${tab}`);
      }
      await pressKeys(app.session, [], Keys.Escape);
      await noDialog();
    }

    async function simplePanel(language, problems) {
      await press(app, `${sidebarGroup(1)}/button[1]`);
      await press(app, `${sidebarGroup(2)}/button[1]`);
      problems.push(...(await misfits(app, "main window, simple panel, convert")));
      await press(app, `${sidebarGroup(2)}/button[2]`);
      await press(app, `${sidebarGroup(3)}/button[1]`);
      problems.push(...(await misfits(app, "simple panel, compress by strength", "aside")));
      await press(app, `${sidebarGroup(3)}/button[2]`);
      await waitFor(() => app.executeSync("return document.querySelector('aside input[type=number]') !== null"), { what: "the MB field" });
      problems.push(...(await misfits(app, "simple panel, compress to a size", "aside")));
    }

    // Every row of every section: sizes aimed at, and the closed section opened.
    async function advancedPanel(language, problems) {
      await press(app, `${sidebarGroup(1)}/button[2]`);
      await waitFor(() => app.executeSync("return document.querySelector('aside fieldset') !== null"), { what: "the advanced panel" });
      await press(app, `${advancedGroup(1)}/button[2]`);
      await press(app, `${advancedGroup(2)}/button[2]`);
      await press(app, "(//aside//fieldset//details)[4]/summary");
      await waitFor(() => app.executeSync("return [...document.querySelectorAll('aside details')].every((d) => d.open)"), {
        what: "all four sections open",
      });
      problems.push(...(await misfits(app, "advanced panel", "aside")));
      await app.screenshot(`min-${language}-advanced`);
    }

    async function feedbackDialog(language, problems) {
      await press(app, feedbackButton);
      await press(app, "//div[@role='dialog']//button[@aria-expanded='false']");
      await waitFor(() => app.executeSync("return document.querySelector('[role=dialog] pre') !== null"), { what: "the details" });
      problems.push(...(await misfits(app, "feedback dialog with its details", "[role=dialog]")));
      await assertDialogButtonsReachable(app, "feedback dialog with its details");
      await app.screenshot(`min-${language}-feedback`);
      await pressKeys(app.session, [], Keys.Escape);
      await noDialog();
    }

    for (const language of languages) {
      test(`${language}: every text fits its box and every dialog button can be reached`, { timeout: TEST_TIMEOUT }, () =>
        withScreenshotOnFailure(app, `min-${language}`, async () => {
          const problems = [];
          await settingsDialog(language, problems);
          const size = await app.executeSync("return [innerWidth, innerHeight]");
          assert.deepEqual(size, [WIDTH, HEIGHT], "the window keeps its smallest size");
          await simplePanel(language, problems);
          await advancedPanel(language, problems);
          await feedbackDialog(language, problems);
          assert.deepEqual(problems, []);
        }),
      );
    }
  });
}
