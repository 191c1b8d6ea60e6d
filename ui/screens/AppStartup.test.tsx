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
