// The main window's dialogs and update banner, wired through the real App.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { installFakeBridge, type FakeBridge } from "../test-support/fakeBridge";
import { applyLanguage, registerTranslations, translations } from "../shell/i18n";
import { App } from "./App";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  bridge = installFakeBridge();
  bridge.auto.set("ffmpeg_status", () => ({ source: "app", version: "7.1" }));
  bridge.auto.set("plugin:app|version", () => "2026.1216.712");
  bridge.auto.set("api_post", () => ({ status: 200, body: null }));
  bridge.auto.set("plugin:window|set_title", () => null);
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
  translations.delete("fr");
  applyLanguage("en");
});

async function flush() {
  await act(async () => {
    for (let i = 0; i < 20; i++) await Promise.resolve();
  });
}

async function showApp() {
  const view = render(<App />);
  await flush();
  expect(screen.getByRole("button", { name: "Settings" })).toBeTruthy();
  return view;
}

describe("App with its dialogs", () => {
  it("keeps the settings dialog open through a change of language, back on General", async () => {
    registerTranslations("fr", { Settings: "Réglages", General: "Général", Language: "Langue", About: "À propos" });
    await showApp();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.click(screen.getByRole("tab", { name: "About" }));
    expect(screen.getByText("Version").nextElementSibling!.textContent).toMatch(/^2026\.1216\.712released /);
    fireEvent.click(screen.getByRole("tab", { name: "General" }));

    fireEvent.change(screen.getByRole("combobox", { name: "Language" }), { target: { value: "fr" } });
    await flush();
    expect(screen.getByRole("dialog", { name: "Réglages" })).toBeTruthy();
    expect(screen.getByRole("tab", { name: "Général" }).getAttribute("aria-selected")).toBe("true");
    expect((screen.getByRole("combobox", { name: "Langue" }) as HTMLSelectElement).value).toBe("fr");
    expect(JSON.parse(window.localStorage.getItem("prefs")!)).toMatchObject({ language: "fr" });
    expect(document.documentElement.lang).toBe("fr");

    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("opens a suggestion from the toolbar with the current system details", async () => {
    await showApp();
    fireEvent.click(screen.getByRole("button", { name: "Feedback" }));
    expect(screen.getByRole("button", { name: "Suggest a feature" }).getAttribute("aria-pressed")).toBe("true");
    fireEvent.click(screen.getByRole("button", { name: "See what is sent" }));
    const details = document.querySelector("pre")!.textContent!.split("\n");
    expect(details[0]).toBe("Vantorel 2026.1216.712");
    expect(details[2]).toBe("FFmpeg 7.1");
    expect(details.at(-1)).toBe("Mode: convert, language: en");

    // Shortcuts rest while a dialog is open; Escape closes it.
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    expect(screen.queryByRole("dialog", { name: "Settings" })).toBeNull();
    fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("shows a found update directly under the toolbar", async () => {
    await showApp();
    await act(async () => {
      vi.advanceTimersByTime(5_000);
    });
    const check = await bridge.next("plugin:updater|check");
    check.resolve({ version: "2026.1301.0" });
    await flush();
    const banner = screen.getByText("A new version of Vantorel is available.").closest("header ~ div");
    expect(banner).toBe(document.querySelector("header")!.nextElementSibling);
  });
});
