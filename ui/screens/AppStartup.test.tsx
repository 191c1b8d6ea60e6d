// The window's start-up, as the page's first render leaves it.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { render } from "preact";
import { installFakeBridge, type FakeBridge } from "../test-support/fakeBridge";
import { App } from "./App";

let bridge: FakeBridge;
let root: HTMLElement;
beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  bridge = installFakeBridge();
  root = document.body.appendChild(document.createElement("div"));
});
afterEach(() => {
  render(null, root);
  root.remove();
  bridge.uninstall();
  vi.useRealTimers();
});

// The back end has usually checked the engine by then, so asking a frame later
// would only paint the loading screen for nothing.
it("asks for the engine status once the first render is committed, before any frame or timer", () => {
  render(<App />, root);
  expect(root.querySelector("[aria-busy='true']")).not.toBeNull();
  expect(bridge.calls.filter((call) => call.cmd === "ffmpeg_status")).toHaveLength(1);
});

// The page sends its first asks together when it loads; App takes their answers instead of asking again.
it("takes the engine status and the version the page has already asked for", async () => {
  render(
    <App firstAsks={{ engineStatus: Promise.resolve({ source: "app", version: "7.1" }), appVersion: Promise.resolve("2026.1217.1") }} />,
    root,
  );
  for (let i = 0; i < 20; i++) await Promise.resolve();
  expect(bridge.calls.filter((call) => call.cmd === "ffmpeg_status")).toHaveLength(0);
  expect(root.querySelector("header")).not.toBeNull();
});
