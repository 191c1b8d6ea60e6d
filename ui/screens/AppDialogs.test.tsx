// The main window's dialogs and update banner, wired through the real App.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { act, cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { answerAsReadyWindow, installFakeBridge, type FakeBridge } from "../test-support/fakeBridge";
import { applyLanguage, registerTableLoader, registerTranslations, translations } from "../shell/i18n";
import { App } from "./App";

let bridge: FakeBridge;
beforeEach(() => {
  vi.useFakeTimers();
  window.localStorage.clear();
  bridge = installFakeBridge();
  answerAsReadyWindow(bridge);
});
afterEach(() => {
  cleanup();
  bridge.uninstall();
  vi.useRealTimers();
  translations.delete("fr");
  translations.delete("sv");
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

  it("saves a language whose table is not loaded yet at once and shows the window in it once loaded", async () => {
    let giveTable: (table: Record<string, string>) => void = () => {};
    registerTableLoader("sv", () => new Promise((resolve) => (giveTable = resolve)));
    await showApp();
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    fireEvent.change(screen.getByRole("combobox", { name: "Language" }), { target: { value: "sv" } });
    await flush();
    expect(JSON.parse(window.localStorage.getItem("prefs")!)).toMatchObject({ language: "sv" });
    expect(screen.getByRole("dialog", { name: "Settings" })).toBeTruthy();
    expect(document.documentElement.lang).toBe("en");

    giveTable({ Settings: "Inställningar", Language: "Språk" });
    await flush();
    expect(screen.getByRole("dialog", { name: "Inställningar" })).toBeTruthy();
    expect((screen.getByRole("combobox", { name: "Språk" }) as HTMLSelectElement).value).toBe("sv");
    expect(document.documentElement.lang).toBe("sv");
  });

  it("opens a suggestion from the toolbar with the current system details", async () => {
    await showApp();
    fireEvent.click(screen.getByRole("button", { name: "Feedback" }));
    expect(screen.getByRole("radio", { name: "Suggest a feature" }).getAttribute("aria-checked")).toBe("true");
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

  it("keeps the footer's count in a polite live region that is there before any count", async () => {
    await showApp();
    const region = document.querySelector("footer [aria-live]");
    expect([region?.getAttribute("aria-live"), region?.textContent]).toEqual(["polite", ""]);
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

describe("the dialogs from the keyboard", () => {
  const inDialog = () => screen.getByRole("dialog").contains(document.activeElement);
  const tab = (shift = false) => fireEvent.keyDown(document.activeElement ?? document.body, { key: "Tab", shiftKey: shift });

  it("moves the focus into the settings dialog, keeps Tab inside and gives the focus back to its opener", async () => {
    await showApp();
    const opener = screen.getByRole("button", { name: "Settings" });
    opener.focus();
    fireEvent.click(opener);
    await flush();
    // the dialog opens on its first field, said with the dialog's name
    expect(document.activeElement).toBe(screen.getByLabelText("Language"));

    // Tab goes round the dialog's controls and never behind it
    const seen: Array<Element | null> = [];
    for (let i = 0; i < 6; i++) {
      tab();
      expect(inDialog()).toBe(true);
      seen.push(document.activeElement);
    }
    expect(seen.slice(0, 3).map((element) => element?.id || element?.textContent)).toEqual(["Done", "settings-tab-general", "settings-language"]);
    tab(true);
    expect(document.activeElement!.id).toBe("settings-tab-general");

    // focus that lands behind the dialog is brought back
    screen.getByRole("button", { name: "Add" }).focus();
    expect(inDialog()).toBe(true);

    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);

    // opened by its shortcut with nothing focused, it gives the focus to a
    // control of the window when it closes, never to nothing
    (document.activeElement as HTMLElement).blur();
    fireEvent.keyDown(window, { key: ",", ctrlKey: true });
    await flush();
    expect(inDialog()).toBe(true);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).not.toBe(document.body);
  });

  it("keeps the focus on the language field through the rebuild of a change of language", async () => {
    registerTranslations("fr", { Settings: "Réglages", Language: "Langue" });
    await showApp();
    const opener = screen.getByRole("button", { name: "Settings" });
    opener.focus();
    fireEvent.click(opener);
    await flush();
    const field = screen.getByRole("combobox", { name: "Language" });
    field.focus();
    fireEvent.change(field, { target: { value: "fr" } });
    await flush();
    const rebuilt = screen.getByRole("combobox", { name: "Langue" });
    expect(rebuilt).not.toBe(field);
    expect(document.activeElement).toBe(rebuilt);

    fireEvent.change(rebuilt, { target: { value: "en" } });
    await flush();
    expect(document.activeElement).toBe(screen.getByRole("combobox", { name: "Language" }));

    // the opener was rebuilt too: its successor takes the focus back
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(opener.isConnected).toBe(false);
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Settings" }));
  });

  it("keeps typed feedback through Escape until it is sent", async () => {
    await showApp();
    const opener = screen.getByRole("button", { name: "Feedback" });
    const open = async () => {
      opener.focus();
      fireEvent.click(opener);
      await flush();
    };
    const box = () => screen.getByRole("textbox", { name: "Your message" }) as HTMLTextAreaElement;
    const email = () => screen.getByRole("textbox", { name: "Your email, if you'd like a reply (optional)" }) as HTMLInputElement;
    await open();
    expect(document.activeElement).toBe(box());
    fireEvent.input(box(), { target: { value: "Please add AV1 presets" } });
    fireEvent.input(email(), { target: { value: "ann@example.org" } });
    fireEvent.keyDown(window, { key: "Escape" });
    await flush();
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.activeElement).toBe(opener);

    await open();
    expect([box().value, email().value]).toEqual(["Please add AV1 presets", "ann@example.org"]);
    fireEvent.click(screen.getByRole("button", { name: "Send suggestion" }));
    await flush();
    expect(screen.getByText("Suggestion sent")).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    await flush();
    expect(document.activeElement).toBe(opener);

    await open();
    expect([box().value, email().value]).toEqual(["", ""]);
  });
});
