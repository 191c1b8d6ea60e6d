import { afterEach, describe, expect, it } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import type { Settings } from "../conversion/types";
import { Owner, settingsWith } from "../test-support/panels";
import { committedMb } from "./panelParts";
import { largestTargetMb } from "../conversion/planning";
import type { ItemKind } from "./types";

afterEach(cleanup);

const headings = () => screen.queryAllByText(/ become$/).map((element) => element.textContent);
const menus = () => screen.getAllByRole("combobox", { name: "Other formats…" }) as HTMLSelectElement[];
// the quick format buttons, group by group (the segmented controls are radio groups too)
const formatGroups = () => screen.getAllByRole("radiogroup").filter((group) => group.getAttribute("aria-labelledby")?.startsWith("become-"));
const checked = () =>
  formatGroups()
    .flatMap((group) => [...group.querySelectorAll('[role="radio"]')])
    .filter((radio) => radio.getAttribute("aria-checked") === "true").map((radio) => radio.textContent);

describe("the convert task", () => {
  it("shows one block per kind in the list, in a fixed order, and Videos alone for an empty list", () => {
    const lists: Array<[ItemKind[], string[]]> = [
      [[], ["Videos become"]],
      [["audio"], ["Audio files become"]],
      [["image", "video"], ["Videos become", "Images become"]],
      [["image", "audio", "video"], ["Videos become", "Audio files become", "Images become"]],
    ];
    for (const [kinds, expected] of lists) {
      const { unmount } = render(<Owner initial={settingsWith()} kinds={new Set(kinds)} />);
      expect(headings()).toEqual(expected);
      unmount();
    }
  });

  it("labels each quick-button group with its heading and checks the current format", () => {
    render(<Owner initial={settingsWith({ formats: { video: "mkv", audio: "opus", image: "tiff" } })} kinds={new Set(["video", "audio", "image"])} />);
    const groups = formatGroups();
    expect(groups.map((group) => document.getElementById(group.getAttribute("aria-labelledby")!)!.textContent)).toEqual([
      "Videos become",
      "Audio files become",
      "Images become",
    ]);
    expect(groups.map((group) => [...group.querySelectorAll("button")].map((b) => b.textContent))).toEqual([
      ["MP4", "MOV", "MKV", "WebM", "GIF", "MP3"],
      ["MP3", "M4A", "WAV", "FLAC", "OGG", "Opus"],
      ["JPG", "PNG", "WebP", "AVIF", "JXL", "TIFF"],
    ]);
    expect(checked()).toEqual(["MKV", "Opus", "TIFF"]);
    expect(screen.getByText("Keeps every audio and subtitle track.")).toBeTruthy();
    expect(screen.getByText("For print and archiving.")).toBeTruthy();
  });

  it("moves between a menu format and the quick buttons", () => {
    render(<Owner initial={settingsWith()} />);
    const [menu] = menus();
    expect(menu.value).toBe("");
    expect(menu.className).toContain("text-muted");
    expect(menu.options[0].disabled).toBe(true);
    expect([...menu.querySelectorAll("optgroup")].map((group) => group.label)).toEqual(["Video", "Sound only", "Still image (first frame)"]);
    expect(menu.querySelector("option[value=same]")).toBeNull();

    fireEvent.change(menu, { target: { value: "avi" } });
    expect(checked()).toEqual([]);
    expect(menu.value).toBe("avi");
    expect(menu.selectedOptions[0].textContent).toBe("AVI");
    expect(menu.className).toContain("text-accent");
    expect(screen.getByText("Converts to AVI.")).toBeTruthy();

    fireEvent.click(screen.getByRole("radio", { name: "GIF" }));
    expect(checked()).toEqual(["GIF"]);
    expect(menu.value).toBe("");
    expect(screen.getByText("A short silent loop, for chats and docs.")).toBeTruthy();
  });

  it("describes the current preset", () => {
    render(<Owner initial={settingsWith({ preset: "best" })} />);
    expect(screen.getByText("Near-original quality. Bigger files.")).toBeTruthy();
    fireEvent.click(screen.getByRole("radio", { name: "Small" }));
    expect(screen.getByText("Smallest files, video up to 1080p. Good for sharing.")).toBeTruthy();
    expect(screen.getByRole("radio", { name: "Small" }).getAttribute("aria-checked")).toBe("true");
  });
});

describe("the compress task", () => {
  const compress = (extra: Partial<Settings> = {}) => settingsWith({ task: "compress", ...extra });

  it("explains itself and describes the strength", () => {
    render(<Owner initial={compress({ strength: "light" })} />);
    expect(
      screen.getByText(
        'Files keep their format and get smaller. Originals stay untouched: the copies end with "(compressed)". Uncompressed and lossless audio (WAV, FLAC…) becomes MP3, the only way to make it much smaller.',
      ),
    ).toBeTruthy();
    expect(screen.getByText("Barely visible changes. Saves a little.")).toBeTruthy();
    expect(screen.queryByLabelText("MB per file")).toBeNull();
  });

  it("holds the typed text in the size field and sends the size when it is committed", () => {
    const patches: unknown[] = [];
    render(<Owner initial={compress({ compressBy: "size", compressMb: 25 })} onPatch={(patch) => patches.push(patch)} />);
    const field = screen.getByLabelText("MB per file") as HTMLInputElement;
    const typeText = (text: string) => fireEvent.input(field, { target: { value: text } });
    // cleared, then typed digit by digit: nothing is sent and nothing is rewritten
    for (const text of ["", "1", "16"]) {
      typeText(text);
      expect(field.value).toBe(text);
    }
    expect(patches).toEqual([]);
    fireEvent.keyDown(field, { key: "Enter" });
    expect(patches).toEqual([{ compressMb: 16 }]);
    expect(field.value).toBe("16");
    // the minimum applies on leaving the field, and the field then shows it
    const committed: Array<[typed: string, via: "blur" | "change", sent: number, shown: string]> = [
      ["0.5", "blur", 1, "1"],
      ["", "blur", 1, "1"],
      ["-4", "change", 1, "1"],
      ["2.50", "blur", 2.5, "2.5"],
      ["5000000", "change", largestTargetMb, String(largestTargetMb)],
      ["100", "blur", 100, "100"],
    ];
    for (const [typed, via, sent, shown] of committed) {
      patches.length = 0;
      typeText(typed);
      expect(field.value).toBe(typed);
      if (via === "blur") fireEvent.blur(field);
      else fireEvent.change(field);
      expect(patches).toEqual([{ compressMb: sent }]);
      expect(field.value).toBe(shown);
    }
    // leaving the field without typing sends nothing
    patches.length = 0;
    fireEvent.blur(field);
    expect(patches).toEqual([]);
    const shortcut = (name: string) => screen.getByRole("button", { name });
    expect(shortcut("100 MB").className).toContain("border-accent");
    fireEvent.click(shortcut("Discord 10 MB"));
    expect(field.value).toBe("10");
    expect(shortcut("Discord 10 MB").className).toContain("border-accent");
    expect(shortcut("Email 25 MB").className).not.toContain("border-accent");
    expect(screen.getByText("Videos and audio aim at this size. Photos get medium compression.")).toBeTruthy();
  });

  it("reads every entry as at least 1 MB", () => {
    const entries: Array<[string, number]> = [
      ["", 1],
      ["  ", 1],
      ["0", 1],
      ["0.99", 1],
      ["-7", 1],
      ["abc", 1],
      ["Infinity", 1],
      ["1", 1],
      ["2.5", 2.5],
      [" 8 ", 8],
      ["1e2", 100],
    ];
    expect(entries.map(([text]) => committedMb(text))).toEqual(entries.map(([, mb]) => mb));
  });
});
