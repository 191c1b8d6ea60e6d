import { expect, it } from "vitest";
import { detectOs } from "./os";

it.each([
  ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)", false, "linux", "Ctrl+"],
  ["Mozilla/5.0 (Windows NT 10.0; Win64; x64)", false, "windows", "Ctrl+"],
  ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)", true, "macos", "⌘"],
  ["Windows on a Mac", true, "macos", "⌘"],
  ["SomethingMachine", true, "macos", "⌘"],
  ["mac lowercase", false, "linux", "Ctrl+"],
  ["", false, "linux", "Ctrl+"],
] as const)("%s", (ua, isMac, osName, prefix) => {
  expect(detectOs(ua)).toEqual({ isMac, osName, shortcutPrefix: prefix });
});
