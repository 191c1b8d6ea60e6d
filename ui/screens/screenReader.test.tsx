// What a keyboard and screen-reader user meets: the title's pace, the
// shortcuts' guard, the language taken only when committed, the rows' labels,
// the announcements of a run, and failures and figures in the current language.
import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render, screen } from "@testing-library/preact";
import { useState } from "preact/hooks";
import { applyLanguage, loadTableFor, translate } from "../shell/i18n";
import { planResult } from "../conversion/planner";
import { buildPlan, freshDefaults } from "../conversion/settings";
import "../i18n";
import { emptyProbe, type ProbeInfo } from "../conversion/engineBridge";
import { shortOutputFailure } from "../conversion/queue";
import { WordedError } from "../conversion/failureText";
import { windowTitle } from "./useWindowTitle";
import { isTextField, useShortcuts, type ShortcutActions } from "./useShortcuts";
import { SettingsDialog } from "./SettingsDialog";
import { FileList, rowLabel } from "./FileList";
import { Toolbar } from "./Toolbar";
import { announce, footerAnnouncement, useFooterAnnouncements, type FooterCount } from "./Announcements";
import { failureSentence, FailureWords } from "./FailureWords";
import { formatChange, formatSeconds, formatSize } from "./display";
import { fakeBridgeForEachTest, heardAnnouncements } from "../test-support/fakeBridge";
import { settled } from "../test-support/rendering";
import { selectionAfterClick } from "./useSelection";
import { defaultPrefs } from "../shell/prefs";
import { refusalReason, type OutputPlan, type QueueItem } from "./types";

const bridge = fakeBridgeForEachTest();
afterEach(() => {
  cleanup();
  applyLanguage("en");
});

const MiB = 1024 * 1024;

function item(id: string, patch: Partial<QueueItem> = {}): QueueItem {
  return {
    id,
    path: `/v/${id}.mov`,
    name: `${id}.mov`,
    from: "mov",
    kind: "video",
    probe: { ...emptyProbe, duration: 5, size: 14 * MiB } as ProbeInfo,
    state: "ready",
    pct: 0,
    ...patch,
  };
}

const mp4: OutputPlan = { ext: "mp4", fileName: "a.mp4", folder: null, rows: [], estimate: null };

describe("the window title", () => {
  it("moves in whole steps of ten per cent, so that it is said at a calm pace", () => {
    const shown = new Set([0, 3.2, 9.9, 10, 21, 21.9, 58, 99, 100].map((pct) => windowTitle(pct)));
    expect([...shown]).toEqual(["Vantorel (0%)", "Vantorel (10%)", "Vantorel (20%)", "Vantorel (50%)", "Vantorel (90%)", "Vantorel (100%)"]);
    expect(windowTitle(null)).toBe("Vantorel");
    // a report at every per cent of a run changes the title eleven times, not a hundred
    expect(new Set(Array.from({ length: 101 }, (_, pct) => windowTitle(pct))).size).toBe(11);
  });
});

describe("the shortcuts' guard", () => {
  function Keys(props: { actions: ShortcutActions }) {
    useShortcuts(props.actions);
    return (
      <div>
        <input id="text" type="text" />
        <input id="number" type="number" />
        <textarea id="area" />
        <input id="slider" type="range" />
        <input id="box" type="checkbox" />
        <select id="menu">
          <option>a</option>
        </select>
        <button id="button">b</button>
      </div>
    );
  }

  it("leaves their keys to text fields only: selects, sliders, check boxes and buttons let the shortcuts through", () => {
    const actions: ShortcutActions = {
      dialogOpen: false,
      converting: false,
      engineReady: true,
      hasSelection: true,
      addFiles: vi.fn(),
      startQueue: vi.fn(),
      stopQueue: vi.fn(),
      openSettings: vi.fn(),
      selectAll: vi.fn(),
      removeSelected: vi.fn(),
      clearSelection: vi.fn(),
    };
    const { container } = render(<Keys actions={actions} />);
    const at = (id: string) => container.querySelector(`#${id}`)!;
    const results = ["text", "number", "area", "slider", "box", "menu", "button"].map((id) => {
      const enter = fireEvent.keyDown(at(id), { key: "Enter", ctrlKey: true });
      const comma = fireEvent.keyDown(at(id), { key: ",", ctrlKey: true });
      // true: the key went on to the control (not prevented)
      return [id, isTextField(at(id)), enter, comma];
    });
    expect(results).toEqual([
      ["text", true, true, true],
      ["number", true, true, true],
      ["area", true, true, true],
      ["slider", false, false, false],
      ["box", false, false, false],
      ["menu", false, false, false],
      ["button", false, false, false],
    ]);
    expect(actions.startQueue).toHaveBeenCalledTimes(4);
    expect(actions.openSettings).toHaveBeenCalledTimes(4);
    // Backspace on a slider or select stays the control's: it does not remove files
    fireEvent.keyDown(at("slider"), { key: "Backspace" });
    fireEvent.keyDown(at("menu"), { key: "Delete" });
    expect(actions.removeSelected).not.toHaveBeenCalled();
    fireEvent.keyDown(at("button"), { key: "Delete" });
    expect(actions.removeSelected).toHaveBeenCalledTimes(1);
  });
});

describe("the language menu", () => {
  function dialog(onChange = vi.fn()) {
    render(
      <SettingsDialog
        prefs={{ ...defaultPrefs, language: "en" }}
        onChange={onChange}
        onClose={() => {}}
        version=""
        engineInfo=""
        engineVersion={null}
        onEngineUpdated={() => {}}
      />,
    );
    return { onChange, select: screen.getByLabelText("Language") as HTMLSelectElement };
  }

  // A closed select moved by an arrow key fires its change from the key's default action.
  function arrow(select: HTMLSelectElement, key: string, value: string) {
    fireEvent.keyDown(select, { key });
    select.value = value;
    fireEvent.change(select);
    fireEvent.keyUp(select, { key });
  }

  it("opens with the focus on it, the dialog's first field", () => {
    const { select } = dialog();
    expect(document.activeElement).toBe(select);
  });

  it("takes a language on Enter, not at each arrow key", () => {
    const { onChange, select } = dialog();
    arrow(select, "ArrowDown", "fr");
    arrow(select, "ArrowDown", "es");
    expect(onChange).not.toHaveBeenCalled();
    expect(select.value).toBe("es");
    fireEvent.keyDown(select, { key: "Enter" });
    expect(onChange.mock.calls).toEqual([[{ language: "es" }]]);
  });

  it("takes it when the field is left, and at once when chosen from the open menu", () => {
    const first = dialog();
    arrow(first.select, "ArrowDown", "fr");
    fireEvent.blur(first.select);
    expect(first.onChange.mock.calls).toEqual([[{ language: "fr" }]]);
    cleanup();
    const second = dialog();
    second.select.value = "sv";
    fireEvent.change(second.select);
    expect(second.onChange.mock.calls).toEqual([[{ language: "sv" }]]);
  });
});

describe("a row as a screen reader says it", () => {
  it("names the file, what it becomes, its state and its size, once", () => {
    const cases: Array<[Partial<QueueItem>, OutputPlan | undefined, string]> = [
      [{}, mp4, "a.mov, becomes MP4, Ready to convert, 14\u00a0MB"],
      [{ state: "running", pct: 21.7 }, mp4, "a.mov, becomes MP4, converting, 21 percent, 14\u00a0MB"],
      [{ state: "done", outSize: 2 * MiB }, mp4, "a.mov, becomes MP4, Done, 2.0\u00a0MB"],
      [{ state: "failed", error: "boom" }, mp4, "a.mov, becomes MP4, Failed, 14\u00a0MB"],
      [{ state: "stopped" }, mp4, "a.mov, becomes MP4, Stopped, 14\u00a0MB"],
      [{}, { reason: { id: "An image can't become MP4." } }, "a.mov, Can't convert, 14\u00a0MB"],
    ];
    expect(cases.map(([patch, output]) => rowLabel(item("a", patch), output))).toEqual(cases.map(([, , label]) => label));
  });

  it("keeps the tooltips off the option, and a failed row's report button outside it", () => {
    const failed = item("b", { state: "failed", error: "Invalid data found when processing input" });
    const done = item("a", { state: "done", output: "/o/a.mp4", outSize: MiB });
    render(
      <FileList
        items={[done, failed]}
        outputs={new Map([["a", mp4], ["b", mp4]])}
        selected={new Set(["b"])}
        dragging={false}
        onSelect={() => {}}
        onAdd={() => {}}
        onReport={() => {}}
      />,
    );
    const [doneRow, failedRow] = screen.getAllByRole("option");
    expect(doneRow.hasAttribute("title")).toBe(false);
    expect(doneRow.closest("[title]")?.getAttribute("title")).toBe("Double-click to show the file");
    expect(failedRow.getAttribute("aria-label")).toBe("b.mov, becomes MP4, Failed, 14\u00a0MB");
    expect(document.getElementById(failedRow.getAttribute("aria-describedby")!)?.textContent).toBe(
      "The file is damaged or isn't really a video, audio or image file.Invalid data found when processing input",
    );
    const report = screen.getByRole("button", { name: "Report this problem" });
    expect(failedRow.contains(report)).toBe(false);
  });

  it("is drawn selected before it takes the focus when an arrow key moves the selection", () => {
    function Owner() {
      const [selected, setSelected] = useState<ReadonlySet<string>>(new Set(["a"]));
      return (
        <FileList
          items={[item("a"), item("b")]}
          outputs={new Map()}
          selected={selected}
          dragging={false}
          onSelect={(id, toggle) => setSelected((current) => selectionAfterClick(current, id, toggle))}
          onSelectIds={(ids) => setSelected(new Set(ids))}
          onAdd={() => {}}
          onReport={() => {}}
        />
      );
    }
    render(<Owner />);
    const [first, second] = screen.getAllByRole("option");
    first.focus();
    const seen: Array<string | null> = [];
    second.addEventListener("focus", () => seen.push(second.getAttribute("aria-selected")));
    fireEvent.keyDown(first, { key: "ArrowDown" });
    return new Promise<void>((done) =>
      setTimeout(() => {
        expect(document.activeElement).toBe(second);
        expect(seen).toEqual(["true"]);
        done();
      }, 20),
    );
  });
});

describe("the announcements of a run", () => {
  it("tell each failure once with its sentence and the progress in quarter steps", () => {
    const seen = { states: new Map<string, QueueItem["state"]>(), step: "" };
    const said: Array<[string | null, string | null]> = [];
    const step = (items: QueueItem[]) => {
      const { progress, failure } = announce(items, seen);
      said.push([progress, failure]);
    };
    const film = item("film", { name: "film.mkv" });
    const junk = item("junk", { name: "junk.mp4" });
    step([film, junk]);
    step([{ ...film, state: "running", pct: 3 }, junk]);
    step([{ ...film, state: "running", pct: 21 }, junk]);
    step([{ ...film, state: "running", pct: 26 }, junk]);
    step([{ ...film, state: "running", pct: 27 }, junk]);
    step([{ ...film, state: "done" }, { ...junk, state: "running" }]);
    const failed = { ...junk, state: "failed" as const, error: "junk.mp4: Invalid data found when processing input", path: "junk.mp4" };
    step([{ ...film, state: "done" }, failed]);
    step([{ ...film, state: "done" }, failed]);
    expect(said).toEqual([
      [null, null],
      [null, null],
      [null, null],
      ["film.mkv, converting, 25 percent", null],
      [null, null],
      [null, null],
      [null, "junk.mp4 failed: The file is damaged or isn't really a video, audio or image file."],
      [null, null],
    ]);
  });
});

describe("the footer's count as the window says it", () => {
  const count = (converting: boolean, index: number, total: number, done: number): FooterCount => ({ converting, index, total, done });
  it("says each step of a run and the count at its end once, and nothing the user's own changes make", () => {
    const steps: Array<[FooterCount, string | null]> = [
      [count(false, 0, 0, 2), null], // the window's first count (a queue kept from before) is not news
      [count(true, 1, 2, 2), "Converting 1 of 2"],
      [count(true, 1, 2, 2), null],
      [count(true, 1, 2, 3), null], // the first file done, the second not yet begun
      [count(true, 2, 2, 3), "Converting 2 of 2"],
      [count(false, 2, 2, 3), "3 converted"],
      [count(false, 2, 2, 2), null], // a done file removed
      [count(true, 1, 1, 2), "Converting 1 of 1"],
      [count(false, 1, 1, 2), "2 converted"], // the same count again, at the end of another run
      [count(false, 0, 0, 0), null], // the list cleared
      [count(true, 1, 1, 0), "Converting 1 of 1"],
      [count(false, 1, 1, 0), null], // a run that ended with nothing done: the footer is empty
    ];
    let before: FooterCount | null = null;
    const said = steps.map(([now]) => {
      const text = footerAnnouncement(before, now);
      before = now;
      return text;
    });
    expect(said).toEqual(steps.map(([, expected]) => expected));
  });

  it("goes to the window as each count is drawn, in the current language", async () => {
    const told = heardAnnouncements(bridge);
    const Footer = ({ now }: { now: FooterCount }) => {
      useFooterAnnouncements(now);
      return null;
    };
    const { rerender } = render(<Footer now={count(false, 0, 0, 0)} />);
    await settled(() => rerender(<Footer now={count(true, 1, 2, 0)} />));
    await loadTableFor("fr");
    applyLanguage("fr");
    await settled(() => rerender(<Footer now={count(true, 2, 2, 1)} />));
    await settled(() => rerender(<Footer now={count(true, 2, 2, 1)} />));
    const french = translate("Converting {n} of {total}", { n: 2, total: 2 });
    expect(french).not.toBe("Converting 2 of 2");
    expect(told).toEqual(["Converting 1 of 2", french]);
  });
});

describe("the run's button", () => {
  // A screen reader over WebKitGTK keeps the name an element was made with.
  it("is a new Stop button while converting, not the Convert button renamed", () => {
    const bar = (converting: boolean) => (
      <Toolbar converting={converting} selectedCount={0} doneCount={0} pendingCount={1} onAdd={() => {}} onRemove={() => {}} onClearFinished={() => {}}
        onFeedback={() => {}} onSettings={() => {}} onConvert={() => {}} onStop={() => {}} />
    );
    const { rerender } = render(bar(false));
    const convert = screen.getByRole("button", { name: "Convert" });
    rerender(bar(true));
    const stop = screen.getByRole("button", { name: "Stop" });
    expect([stop === convert, convert.isConnected]).toEqual([false, false]);
  });
});

describe("failures and figures in the current language", () => {
  it("writes a worded failure when it is shown, with its figures in that language", async () => {
    const failure = shortOutputFailure("mp4", 4, 1)!;
    const failed = item("c", { state: "failed", error: new WordedError(failure).message, failure });
    expect(failed.error).toBe("Only 1.0 s of 4.0 s could be converted: the file may be cut short or damaged.");
    expect(failureSentence(failed)).toBe("Only 1.0\u00a0s of 4.0\u00a0s could be converted: the file may be cut short or damaged.");
    await loadTableFor("fr");
    applyLanguage("fr");
    expect(failureSentence(failed)).toBe(
      "Seule une partie a pu être convertie (1,0\u00a0s sur 4,0\u00a0s)\u00a0: le fichier est peut-être tronqué ou endommagé.",
    );
    // shown alone: the English wording is not repeated as the detail
    const { container } = render(<FailureWords item={failed} />);
    expect(container.textContent).toBe(failureSentence(failed));
  });

  it("writes a plan's refusal when it is shown, with its figures and codec names in that language", async () => {
    const s = freshDefaults();
    const copy = (format: string, audio = "copy") => buildPlan({ ...s, mode: "advanced", video: { ...s.video, format, codec: "copy", audio } as typeof s.video });
    const probe: ProbeInfo = { ...emptyProbe, duration: 60, width: 640, height: 360, video: "h264", audio: "flac", frameRate: 12.5 };
    const frameRate = planResult("/v/slow.mkv", "mkv", probe, copy("mxf", s.video.audio), null);
    const sound = planResult("/v/slow.mkv", "mkv", probe, copy("mpg"), null);
    const shown = () => [refusalReason(frameRate), refusalReason(sound)];
    expect(shown()).toEqual([
      "MXF can't hold video at 12.5 fps unchanged. Pick another video codec.",
      "MPG can't hold FLAC (lossless) sound. Pick another sound setting.",
    ]);
    // a refusal met when the run starts fails the item with the same words
    const failure = "reason" in frameRate ? frameRate.reason : null;
    const failed = item("c", { state: "failed", error: new WordedError(failure!).message, failure: failure! });
    await loadTableFor("fr");
    applyLanguage("fr");
    expect(shown()).toEqual([
      "MXF ne peut pas contenir de vidéo à 12,5 i/s sans la réencoder. Choisissez un autre codec vidéo.",
      translate("{format} can't hold {codec} sound. Pick another sound setting.", { format: "MPG", codec: translate("FLAC (lossless)") }),
    ]);
    expect(shown()[1]).not.toContain("lossless");
    expect(failureSentence(failed)).toBe(shown()[0]);
  });

  it("writes sizes, changes and seconds in the language's conventions", () => {
    const figures = () => [formatSize(4.1 * MiB), formatSize(1536), formatSize(1024 ** 3), formatChange(100, 50), formatSeconds(1)];
    expect(figures()).toEqual(["4.1\u00a0MB", "2\u00a0KB", "1.00\u00a0GB", "\u221250%", "1.0\u00a0s"]);
    applyLanguage("fr");
    expect(figures()).toEqual(["4,1\u00a0Mo", "2\u00a0Ko", "1,00\u00a0Go", "\u221250\u00a0%", "1,0\u00a0s"]);
    applyLanguage("de");
    applyLanguage("sv");
    expect(figures()).toEqual(["4,1\u00a0MB", "2\u00a0KB", "1,00\u00a0GB", "\u221250\u00a0%", "1,0\u00a0s"]);
    applyLanguage("hi");
    expect(figures()).toEqual(["4.1\u00a0MB", "2\u00a0KB", "1.00\u00a0GB", "\u221250%", "1.0\u00a0s"]);
  });
});
