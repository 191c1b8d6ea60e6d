// Real user input through WebDriver: elements found by CSS or XPath, clicks
// and key presses as WebKit's automation delivers them to the page.
import assert from "node:assert/strict";
import { request, waitFor } from "./webdriver.mjs";

const ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf";

// WebDriver's codes for the keys the suites press.
export const Keys = {
  Control: "\uE009",
  Shift: "\uE008",
  Enter: "\uE007",
  Backspace: "\uE003",
  Tab: "\uE004",
  Escape: "\uE00C",
  Space: "\uE00D",
  End: "\uE010",
  Home: "\uE011",
  ArrowLeft: "\uE012",
  ArrowUp: "\uE013",
  ArrowRight: "\uE014",
  ArrowDown: "\uE015",
  Delete: "\uE017",
};

function sessionRequest(session, method, path, body, timeoutMs) {
  return request(session.driverUrl, method, `/session/${session.id}${path}`, body, timeoutMs);
}

function locator(selector) {
  return selector.startsWith("/") || selector.startsWith("(")
    ? { using: "xpath", value: selector }
    : { using: "css selector", value: selector };
}

export async function findElements(session, selector) {
  const found = await sessionRequest(session, "POST", "/elements", locator(selector));
  return found.map((element) => element[ELEMENT_KEY]);
}

// Waits until exactly one element matches, so a click never lands on a stale twin.
export async function findOne(session, selector, { timeoutMs = 10_000 } = {}) {
  return waitFor(async () => {
    const found = await findElements(session, selector);
    if (found.length > 1) throw new Error(`${found.length} elements match ${selector}`);
    return found[0];
  }, { timeoutMs, what: `one element matching ${selector}` });
}

export async function click(session, selector, options) {
  const element = await findOne(session, selector, options);
  await sessionRequest(session, "POST", `/element/${element}/click`, {});
}

// Presses `key` while the modifiers are held, then lets everything go.
export async function pressKeys(session, modifiers, key) {
  const actions = [
    ...modifiers.map((value) => ({ type: "keyDown", value })),
    { type: "keyDown", value: key },
    { type: "keyUp", value: key },
    ...[...modifiers].reverse().map((value) => ({ type: "keyUp", value })),
  ];
  await sessionRequest(session, "POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await sessionRequest(session, "DELETE", "/actions");
}

// Types `text` into the element as a person at the keyboard would: WebDriver
// focuses it, puts the caret at the end and sends each key in turn.
export async function typeInto(session, selector, text, options) {
  const element = await findOne(session, selector, options);
  await sessionRequest(session, "POST", `/element/${element}/value`, { text });
}

// Types `text` key by key into whatever has the focus, as a keyboard does:
// nothing is focused first, unlike typeInto.
export async function typeKeys(session, text) {
  const actions = [...text].flatMap((value) => [
    { type: "keyDown", value },
    { type: "keyUp", value },
  ]);
  await sessionRequest(session, "POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  await sessionRequest(session, "DELETE", "/actions");
}

// Drops `paths` on the window as GTK would (the test build's hook).
export async function dropFiles(app, paths) {
  const answer = await app.invoke("plugin:test|drop", { paths });
  assert.equal(answer.ok, true, JSON.stringify(answer));
}

// The page's state as `script` reads it, and a wait for a state that passes
// `check`, which answers that state.
export function pageState(app, script, defaultTimeoutMs = 15_000) {
  const read = () => app.executeSync(script);
  const wait = (check, what, timeoutMs = defaultTimeoutMs) =>
    waitFor(async () => {
      const current = await read();
      return check(current) && current;
    }, { timeoutMs, what });
  return { read, wait };
}
