// The start page's picture of the toolbar: painted before the script runs, it
// must show what the main window's first frame shows, pixel for pixel, offer
// nothing to click or read out, and go when the window is drawn.
import { afterEach, beforeEach, expect, it } from "vitest";
import { render } from "preact";
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { installFakeBridge, type FakeBridge } from "../test-support/fakeBridge";
import { keepFirstFrameFor } from "../shell/firstFrame";
import { App } from "./App";
import { Toolbar } from "./Toolbar";

const startPage = readFileSync(join(__dirname, "..", "index.html"), "utf8");
const pictureMarkup = /<div id="first-frame"[\s\S]*?\n    <\/div>\n/.exec(startPage)![0];

function pictureIn(doc: Document): HTMLElement {
  const holder = doc.createElement("div");
  holder.innerHTML = pictureMarkup;
  return holder.firstElementChild as HTMLElement;
}

// What each visible control looks like: its element, classes and state, its icon and its words.
function looks(bar: Element): string[] {
  return [...bar.children]
    .filter((child) => !child.classList.contains("sr-only"))
    .map((child) => {
      const disabled = (child as HTMLButtonElement).disabled ? "disabled" : "";
      return `${child.localName}.${[...child.classList].join(".")} ${disabled} | ${child.querySelector("svg")?.outerHTML ?? ""} | ${child.textContent?.trim()}`;
    });
}

let bridge: FakeBridge;
let root: HTMLElement;
beforeEach(() => {
  window.localStorage.clear();
  bridge = installFakeBridge();
  root = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  render(null, root);
  root.remove();
  document.getElementById("first-frame")?.remove();
  bridge.uninstall();
});

it("draws the toolbar of an empty window as the window does, with no header, id or reachable button", () => {
  const noop = () => {};
  render(
    <Toolbar converting={false} selectedCount={0} doneCount={0} pendingCount={0} onAdd={noop} onRemove={noop}
      onClearFinished={noop} onFeedback={noop} onSettings={noop} onConvert={noop} onStop={noop} />,
    root,
  );
  const header = root.querySelector("header")!;
  const picture = pictureIn(document);
  const bar = picture.firstElementChild!;
  expect(bar.className).toBe(header.className);
  expect(looks(bar)).toEqual(looks(header));
  expect(looks(bar)).toHaveLength(7);
  expect(picture.getAttribute("aria-hidden")).toBe("true");
  expect(picture.hasAttribute("inert")).toBe(true);
  expect(picture.querySelectorAll("header, [id]:not(#first-frame)")).toHaveLength(0);
  expect([...picture.querySelectorAll("button")].map((button) => button.tabIndex)).toEqual([-1, -1, -1, -1, -1, -1]);
});

it("stays under the loading screen and goes in the frame that draws the window", async () => {
  document.body.prepend(pictureIn(document));
  let answer: (status: { source: string; version: string }) => void = () => {};
  const engineStatus = new Promise<{ source: string; version: string }>((resolve) => (answer = resolve));
  render(<App firstAsks={{ engineStatus: engineStatus as never, appVersion: Promise.resolve("2026.1217.1") }} />, root);
  expect(root.querySelector("[aria-busy='true']")).not.toBeNull();
  expect(document.getElementById("first-frame")).not.toBeNull();
  answer({ source: "app", version: "7.1" });
  for (let i = 0; i < 20 && !root.querySelector("header"); i++) await Promise.resolve();
  expect(root.querySelector("header")).not.toBeNull();
  expect(document.getElementById("first-frame")).toBeNull();
});

it.each([
  ["en", true],
  ["fr", false],
  ["hi", false],
])("is kept for a window in %s: %s", (language, kept) => {
  document.body.prepend(pictureIn(document));
  keepFirstFrameFor(language);
  expect(document.getElementById("first-frame") !== null).toBe(kept);
});
