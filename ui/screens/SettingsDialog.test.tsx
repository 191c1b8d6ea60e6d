import { afterEach, describe, expect, it, vi } from "vitest";
import { act, fireEvent, render, screen } from "@testing-library/preact";
import { fakeBridgeForEachTest } from "../test-support/fakeBridge";
import { applyLanguage } from "../shell/i18n";
import { defaultPrefs, type Prefs } from "../shell/prefs";
import { computerLanguageName, SettingsDialog, type SettingsDialogProps } from "./SettingsDialog";
import { formatReleaseDate, releaseDate } from "./releaseDate";

const bridge = fakeBridgeForEachTest();
afterEach(() => {
  applyLanguage("en");
  vi.unstubAllGlobals();
});

function show(patch: Partial<SettingsDialogProps> = {}) {
  const props: SettingsDialogProps = {
    prefs: { ...defaultPrefs } as Prefs,
    onChange: vi.fn(),
    onClose: vi.fn(),
    version: "2026.101.905",
    engineInfo: "FFmpeg 7.1",
    engineVersion: null,
    onEngineUpdated: vi.fn(),
    ...patch,
  };
  return { ...render(<SettingsDialog {...props} />), props };
}

const tab = (name: string) => screen.getByRole("tab", { name });
const opened = () => bridge.calls.filter((c) => c.cmd === "plugin:opener|open_url").map((c) => c.args.url);

describe("releaseDate", () => {
  it("reads the build moment back from the version, rolling over like the calendar", () => {
    const cases: Array<[string, string | null]> = [
      ["2026.101.905", "2026-01-01T09:05:00.000Z"],
      ["2025.1231.2359", "2025-12-31T23:59:00.000Z"],
      ["2026.1216.712", "2026-12-16T07:12:00.000Z"],
      ["2026.300.0", "2026-02-28T00:00:00.000Z"], // day 0: the last day of the month before
      ["2024.300.0", "2024-02-29T00:00:00.000Z"],
      ["2026.1301.0", "2027-01-01T00:00:00.000Z"],
      ["0099.101.0", "0099-01-01T00:00:00.000Z"], // not moved into the 1900s
      ["", null],
      ["2026.11.905", null], // the middle number has three or four digits
      ["26.101.905", null],
      ["2026.101.90500", null],
      ["2026.101.905-beta", null],
      ["v2026.101.905", null],
      ["2026.101", null],
    ];
    expect(cases.map(([version]) => [version, releaseDate(version)?.toISOString() ?? null])).toEqual(cases);
  });

  it("shows the date in the local time zone and the interface language", () => {
    const lastMinute = releaseDate("2025.1231.2359")!;
    expect(formatReleaseDate(lastMinute, "en", "UTC")).toBe("December 31, 2025");
    expect(formatReleaseDate(lastMinute, "en", "Asia/Tokyo")).toBe("January 1, 2026");
    expect(formatReleaseDate(lastMinute, "sv", "UTC")).toBe("31 december 2025");
  });
});

describe("SettingsDialog", () => {
  it("opens on General and switches tabs, marking the open one", () => {
    show();
    expect(screen.getByRole("dialog", { name: "Settings" }).getAttribute("aria-modal")).toBe("true");
    const state = () =>
      ["General", "Privacy", "About"].map((name) => [tab(name).getAttribute("aria-selected"), String(tab(name).tabIndex)]);
    expect(state()).toEqual([["true", "0"], ["false", "-1"], ["false", "-1"]]);
    expect(screen.getByRole("combobox", { name: "Language" })).toBeTruthy();

    fireEvent.click(tab("Privacy"));
    expect(state()).toEqual([["false", "-1"], ["true", "0"], ["false", "-1"]]);
    expect(screen.queryByRole("combobox")).toBeNull();
    expect(screen.getAllByRole("checkbox")).toHaveLength(2);

    fireEvent.click(tab("About"));
    expect(screen.getByText("Version")).toBeTruthy();
    expect(screen.queryAllByRole("checkbox")).toHaveLength(0);
  });

  it("lists the computer's language first, then every language by its own name", () => {
    vi.stubGlobal("navigator", { ...navigator, languages: ["sv-SE", "en-US"], language: "sv-SE" });
    const { props } = show({ prefs: { ...defaultPrefs, language: "it" } as Prefs });
    const select = screen.getByRole("combobox", { name: "Language" }) as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.textContent])).toEqual([
      ["system", "Same as this computer (Svenska)"],
      ["en", "English"],
      ["fr", "Français"],
      ["es", "Español"],
      ["pt", "Português"],
      ["it", "Italiano"],
      ["sv", "Svenska"],
      ["id", "Bahasa Indonesia"],
      ["hi", "हिन्दी"],
    ]);
    expect(select.value).toBe("it");

    fireEvent.change(select, { target: { value: "fr" } });
    expect(props.onChange).toHaveBeenCalledExactlyOnceWith({ language: "fr" });
  });

  it("names English for a computer whose languages are not supported", () => {
    expect(computerLanguageName(["de-DE", "ja"])).toBe("English");
    expect(computerLanguageName([])).toBe("English");
    expect(computerLanguageName(["pt-BR"])).toBe("Português");
  });

  it("binds the privacy rows to the preferences and reports each change alone", () => {
    const cases: Array<[Partial<Prefs>, [boolean, boolean]]> = [
      [{}, [true, false]], // first start
      [{ errorReports: true }, [true, true]],
      [{ usageStats: false }, [false, false]],
    ];
    for (const [stored, ticks] of cases) {
      const { props, unmount } = show({ prefs: { ...defaultPrefs, ...stored } as Prefs });
      fireEvent.click(tab("Privacy"));
      const usage = screen.getByRole("checkbox", { name: /^Share anonymous usage statistics/ }) as HTMLInputElement;
      const reports = screen.getByRole("checkbox", { name: /^Send error reports automatically/ }) as HTMLInputElement;
      expect([stored, usage.checked, reports.checked]).toEqual([stored, ...ticks]);

      fireEvent.click(usage);
      fireEvent.click(reports);
      expect(props.onChange).toHaveBeenNthCalledWith(1, { usageStats: !ticks[0] });
      expect(props.onChange).toHaveBeenNthCalledWith(2, { errorReports: !ticks[1] });
      unmount();
    }
  });

  it("keeps the straight quotes of the statistics description as text", () => {
    show();
    fireEvent.click(tab("Privacy"));
    expect(screen.getByText(/for example "MOV to MP4, compress"\. When/)).toBeTruthy();
  });

  it("opens the privacy page, the FFmpeg legal page and the web site, ignoring failures", async () => {
    const seen: unknown[] = [];
    bridge.auto.set("plugin:opener|open_url", (args) => {
      seen.push(args.url);
      throw "no browser";
    });
    show();
    fireEvent.click(tab("Privacy"));
    fireEvent.click(screen.getByRole("button", { name: "Read the privacy policy" }));
    fireEvent.click(tab("About"));
    fireEvent.click(screen.getByRole("button", { name: "ffmpeg.org" }));
    fireEvent.click(screen.getByRole("button", { name: "vantorel.example" }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(seen).toEqual(["https://vantorel.example/privacy", "https://ffmpeg.org/legal.html", "https://vantorel.example"]);
    expect(screen.getByRole("dialog")).toBeTruthy();
  });

  it("shows the version with its release date, or a question mark", () => {
    const { unmount } = show({ version: "2026.1216.712" });
    fireEvent.click(tab("About"));
    const row = screen.getByText("Version").nextElementSibling!;
    expect(row.textContent).toBe("2026.1216.712" + "released " + formatReleaseDate(releaseDate("2026.1216.712")!));
    unmount();

    for (const version of ["", "1.0.0"]) {
      const view = show({ version });
      fireEvent.click(tab("About"));
      expect(screen.getByText("Version").nextElementSibling!.textContent).toBe(version || "?");
      view.unmount();
    }
  });

  it("offers the engine update only for an engine it installed itself", async () => {
    bridge.auto.set("ffmpeg_latest", () => "7.1.1");
    const { unmount } = show({ engineInfo: "FFmpeg (installed on this computer)", engineVersion: null });
    fireEvent.click(tab("About"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.getByText("Engine").nextElementSibling!.textContent).toBe("FFmpeg (installed on this computer)");
    unmount();

    show({ engineInfo: "FFmpeg 7.0", engineVersion: "7.0" });
    fireEvent.click(tab("About"));
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(screen.getByRole("button", { name: "Update to FFmpeg 7.1.1" })).toBeTruthy();
  });

  it("closes on Escape, on a press on the backdrop and on Done, not on a press inside", () => {
    const { props, container } = show();
    const dialog = screen.getByRole("dialog");
    fireEvent.mouseDown(dialog);
    fireEvent.mouseDown(screen.getByRole("tab", { name: "About" }));
    expect(props.onClose).not.toHaveBeenCalled();

    fireEvent.keyDown(window, { key: "Escape" });
    fireEvent.mouseDown(container.firstElementChild!);
    fireEvent.click(screen.getByRole("button", { name: "Done" }));
    expect(props.onClose).toHaveBeenCalledTimes(3);
  });

  it("stops listening for Escape once it is gone", () => {
    const { props, unmount } = show();
    act(() => unmount());
    fireEvent.keyDown(window, { key: "Escape" });
    expect(props.onClose).not.toHaveBeenCalled();
  });
});
