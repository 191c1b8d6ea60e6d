// Operating-system detection from the web view's user-agent text, fixed at load.

export type OsName = "macos" | "windows" | "linux";

export function detectOs(userAgent: string): { isMac: boolean; osName: OsName; shortcutPrefix: string } {
  const mac = userAgent.includes("Mac");
  const osName: OsName = mac ? "macos" : userAgent.includes("Windows") ? "windows" : "linux";
  return { isMac: mac, osName, shortcutPrefix: mac ? "⌘" : "Ctrl+" };
}

const detected = detectOs(typeof navigator === "undefined" ? "" : navigator.userAgent);

export const isMac: boolean = detected.isMac;
export const osName: OsName = detected.osName;
export const shortcutPrefix: string = detected.shortcutPrefix;
