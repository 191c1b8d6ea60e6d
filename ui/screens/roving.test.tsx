// Groups of choices from the keyboard: one Tab stop each, the arrows move the choice.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { fakeBridgeForEachTest } from "../test-support/fakeBridge";
import { Owner, settingsWith } from "../test-support/panels";
import { defaultPrefs } from "../shell/prefs";
import { rovingTarget } from "../shell/roving";
import { SettingsDialog } from "./SettingsDialog";
import { SegmentedControl } from "../shell/SegmentedControl";

afterEach(cleanup);
fakeBridgeForEachTest();

const focusedText = () => document.activeElement?.textContent ?? null;
const stops = (group: HTMLElement, role: string) =>
  [...group.querySelectorAll<HTMLElement>(`[role="${role}"]`)].filter((choice) => choice.tabIndex === 0).map((choice) => choice.textContent);
const key = (name: string) => fireEvent.keyDown(document.activeElement!, { key: name });

describe("rovingTarget", () => {
  it("goes forward with Right and Down, back with Left and Up, wrapping; Home and End jump", () => {
    const cases: Array<[string, number, number | null]> = [
      ["ArrowRight", 0, 1],
      ["ArrowDown", 2, 0],
      ["ArrowLeft", 0, 2],
      ["ArrowUp", 1, 0],
      ["Home", 2, 0],
      ["End", 0, 2],
      ["Enter", 1, null],
      ["a", 1, null],
    ];
    for (const [name, from, to] of cases) expect([name, from, rovingTarget(name, from, 3)]).toEqual([name, from, to]);
    expect(rovingTarget("ArrowRight", 0, 0)).toBeNull();
  });
});

describe("a segmented control", () => {
  const options = [
    ["best", "Best"],
    ["balanced", "Balanced"],
    ["small", "Small"],
  ] as const;

  it("is a named radio group whose chosen segment is the one Tab stop, and whose arrows choose", () => {
    const onChange = vi.fn();
    const { rerender } = render(<SegmentedControl value="balanced" options={options} onChange={onChange} label="Quality" />);
    const group = screen.getByRole("radiogroup", { name: "Quality" });
    expect(stops(group, "radio")).toEqual(["Balanced"]);
    screen.getByRole("radio", { name: "Balanced" }).focus();
    key("ArrowRight");
    expect([onChange.mock.lastCall, focusedText()]).toEqual([["small"], "Small"]);
    rerender(<SegmentedControl value="small" options={options} onChange={onChange} label="Quality" />);
    expect(stops(group, "radio")).toEqual(["Small"]);
    key("ArrowRight"); // wraps to the first
    expect([onChange.mock.lastCall, focusedText()]).toEqual([["best"], "Best"]);
    key("ArrowUp");
    expect([onChange.mock.lastCall, focusedText()]).toEqual([["small"], "Small"]);
    key("Tab"); // not an arrow: left to the page
    expect(onChange).toHaveBeenCalledTimes(3);
  });

  it("gives no Tab stop and ignores the arrows while disabled", () => {
    const onChange = vi.fn();
    render(<SegmentedControl value="best" options={options} onChange={onChange} disabled />);
    const radios = screen.getAllByRole("radio") as HTMLButtonElement[];
    expect(radios.every((radio) => radio.disabled)).toBe(true);
    fireEvent.keyDown(radios[0], { key: "ArrowRight" });
    expect(onChange).not.toHaveBeenCalled();
  });
});

describe("the sidebar's groups", () => {
  it("each have a name", () => {
    const states = [
      settingsWith(),
      settingsWith({ task: "compress" }),
      settingsWith({ task: "compress", compressBy: "size" }),
      settingsWith({ mode: "advanced" }),
    ];
    for (const settings of states) {
      render(<Owner initial={settings} kinds={new Set(["video", "audio"])} />);
      const names = screen.getAllByRole("radiogroup").map((group) => {
        const by = group.getAttribute("aria-labelledby");
        return by ? document.getElementById(by)?.textContent : group.getAttribute("aria-label");
      });
      expect([settings.mode, settings.task, settings.compressBy, names.every((name) => !!name && name.trim() !== "")]).toEqual([
        settings.mode,
        settings.task,
        settings.compressBy,
        true,
      ]);
      cleanup();
    }
    render(<Owner initial={settingsWith({ task: "compress" })} />);
    expect(screen.getAllByRole("radiogroup").map((group) => group.getAttribute("aria-label") ?? document.getElementById(group.getAttribute("aria-labelledby")!)?.textContent)).toEqual([
      "Settings mode",
      "Task",
      "Make files smaller by",
      "Strength",
    ]);
  });
});

describe("the quick format buttons", () => {
  it("take one Tab stop per kind and move the format with the arrows", () => {
    render(<Owner initial={settingsWith({ formats: { video: "mkv", audio: "mp3", image: "jpg" } })} kinds={new Set(["video", "image"])} />);
    const videos = screen.getByRole("radiogroup", { name: "Videos become" });
    const images = screen.getByRole("radiogroup", { name: "Images become" });
    expect([stops(videos, "radio"), stops(images, "radio")]).toEqual([["MKV"], ["JPG"]]);
    screen.getByRole("radio", { name: "MKV" }).focus();
    key("ArrowRight");
    expect([focusedText(), stops(videos, "radio")]).toEqual(["WebM", ["WebM"]]);
    key("ArrowLeft");
    key("ArrowLeft");
    expect([focusedText(), stops(videos, "radio")]).toEqual(["MOV", ["MOV"]]);
    key("End");
    expect([focusedText(), stops(videos, "radio"), stops(images, "radio")]).toEqual(["MP3", ["MP3"], ["JPG"]]);
  });

  it("give the first button the Tab stop while the format comes from the menu", () => {
    render(<Owner initial={settingsWith({ formats: { video: "avi", audio: "mp3", image: "jpg" } })} />);
    expect(stops(screen.getByRole("radiogroup", { name: "Videos become" }), "radio")).toEqual(["MP4"]);
  });
});

describe("the settings tabs", () => {
  it("are a tab list with one Tab stop whose arrows open the neighbouring tab", () => {
    render(
      <SettingsDialog
        prefs={defaultPrefs}
        onChange={() => {}}
        onClose={() => {}}
        version=""
        engineInfo=""
        engineVersion={null}
        onEngineUpdated={() => {}}
      />,
    );
    const list = screen.getByRole("tablist", { name: "Settings" });
    const open = () => screen.getAllByRole("tab").find((tab) => tab.getAttribute("aria-selected") === "true")!.textContent;
    // the dialog opens on its first field; the tab list is one Tab stop before it
    expect([stops(list, "tab"), document.activeElement]).toEqual([["General"], screen.getByLabelText("Language")]);
    screen.getByRole("tab", { name: "General" }).focus();
    key("ArrowRight");
    expect([open(), focusedText(), stops(list, "tab")]).toEqual(["Privacy", "Privacy", ["Privacy"]]);
    key("End");
    expect([open(), focusedText()]).toEqual(["About", "About"]);
    key("ArrowRight");
    expect([open(), focusedText()]).toEqual(["General", "General"]);
    key("ArrowLeft");
    expect([open(), focusedText()]).toEqual(["About", "About"]);
  });
});
