import { afterEach, describe, expect, it, vi } from "vitest";
import { fireEvent, render, screen } from "@testing-library/preact";
import { applyLanguage, registerTranslations, translations } from "../shell/i18n";
import { fakeBridgeForEachTest } from "../test-support/fakeBridge";
import type { Settings } from "../conversion/types";
import { control, isDisabled, Owner, press, section, settingControls, settingsWith } from "../test-support/panels";
import type { SettingsPatch } from "./panelParts";

const bridge = fakeBridgeForEachTest();
afterEach(() => {
  applyLanguage("en");
  translations.clear();
});

// Values that differ from the defaults, so a patch that rebuilt a block from
// the defaults instead of copying the current one would show.
const edited = {
  formats: { video: "mkv", audio: "flac", image: "png" },
  compressMb: 40,
  video: { format: "mov", codec: "h264", rate: "quality", crf: 20, targetMb: 30, height: 720, fps: 30, audio: "auto", audioKbps: 160 },
  audio: { format: "ogg", kbps: 128, targetMb: null },
  image: { format: "webp", quality: 70, maxSide: 1920 },
  suffix: "-x",
  hardware: true,
  keepMetadata: true,
} satisfies Partial<Settings>;

const simple = (extra: Partial<Settings> = {}) => settingsWith({ ...edited, mode: "simple", ...extra });
const advanced = (extra: Partial<Settings> = {}) => settingsWith({ ...edited, mode: "advanced", ...extra });

const videos = () => section(document.body, "Videos");
const audios = () => section(document.body, "Audio files");
const images = () => section(document.body, "Images");
const allFiles = () => section(document.body, "All files");

const pick = (select: HTMLElement, value: string) => fireEvent.change(select, { target: { value } });
const type = (input: HTMLElement, value: string) => fireEvent.input(input, { target: { value } });
// A size field reports only what is committed: typed, then left.
const typeAndLeave = (input: HTMLElement, value: string) => {
  type(input, value);
  fireEvent.blur(input);
};
const button = (name: string) => screen.getByRole("button", { name });
const radio = (name: string) => screen.getByRole("radio", { name });

describe("the patches each control sends", () => {
  const v = edited.video;
  const cases: Array<[string, Settings, () => unknown, SettingsPatch]> = [
    // sidebar
    ["mode switch", simple(), () => fireEvent.click(radio("Advanced")), { mode: "advanced" }],
    ["Reset", simple({ outDir: "/home/u/out" }), () => fireEvent.click(button("Reset")), { outDir: null }],
    // simple panel
    ["task", simple(), () => fireEvent.click(radio("Compress")), { task: "compress" }],
    ["quick format", simple(), () => fireEvent.click(radio("WebM")), { formats: { ...edited.formats, video: "webm" } }],
    [
      "other format",
      simple(),
      () => pick(screen.getAllByRole("combobox", { name: "Other formats…" })[0], "avi"),
      { formats: { ...edited.formats, video: "avi" } },
    ],
    ["quick format, images", simple(), () => fireEvent.click(radio("AVIF")), { formats: { ...edited.formats, image: "avif" } }],
    [
      "other format, audio files",
      simple(),
      () => pick(screen.getAllByRole("combobox", { name: "Other formats…" })[1], "wma"),
      { formats: { ...edited.formats, audio: "wma" } },
    ],
    ["preset", simple(), () => fireEvent.click(radio("Small")), { preset: "small" }],
    ["compress by", simple({ task: "compress" }), () => fireEvent.click(radio("Target size")), { compressBy: "size" }],
    ["strength", simple({ task: "compress" }), () => fireEvent.click(radio("Strong")), { strength: "strong" }],
    ["size shortcut", simple({ task: "compress", compressBy: "size" }), () => fireEvent.click(button("WhatsApp 16 MB")), { compressMb: 16 }],
    ["size shortcut without label", simple({ task: "compress", compressBy: "size" }), () => fireEvent.click(button("100 MB")), { compressMb: 100 }],
    ["MB per file, fraction", simple({ task: "compress", compressBy: "size" }), () => typeAndLeave(screen.getByLabelText("MB per file"), "2.5"), { compressMb: 2.5 }],
    ["MB per file, cleared", simple({ task: "compress", compressBy: "size" }), () => typeAndLeave(screen.getByLabelText("MB per file"), ""), { compressMb: 1 }],
    ["MB per file, negative", simple({ task: "compress", compressBy: "size" }), () => typeAndLeave(screen.getByLabelText("MB per file"), "-3"), { compressMb: 1 }],
    ["MB per file, zero", simple({ task: "compress", compressBy: "size" }), () => typeAndLeave(screen.getByLabelText("MB per file"), "0"), { compressMb: 1 }],
    ["MB per file, below 1", simple({ task: "compress", compressBy: "size" }), () => typeAndLeave(screen.getByLabelText("MB per file"), "0.5"), { compressMb: 1 }],
    // advanced: videos
    ["video format", advanced(), () => pick(control(videos(), "Become"), "webm"), { video: { ...v, format: "webm" } }],
    ["video codec", advanced(), () => pick(control(videos(), "Codec"), "prores"), { video: { ...v, codec: "prores" } }],
    ["video aim for", advanced(), () => press(control(videos(), "Aim for", 1)), { video: { ...v, rate: "size" } }],
    ["video quality slider", advanced(), () => type(control(videos(), "Quality"), "31"), { video: { ...v, crf: 31 } }],
    [
      "video target size",
      advanced({ video: { ...v, rate: "size" } }),
      () => typeAndLeave(control(videos(), "Each file"), "12.5"),
      { video: { ...v, rate: "size", targetMb: 12.5 } },
    ],
    [
      "video target size, not a number",
      advanced({ video: { ...v, rate: "size" } }),
      () => typeAndLeave(control(videos(), "Each file"), "abc"),
      { video: { ...v, rate: "size", targetMb: 1 } },
    ],
    ["resolution", advanced(), () => pick(control(videos(), "Resolution"), "1080"), { video: { ...v, height: 1080 } }],
    ["resolution, keep", advanced(), () => pick(control(videos(), "Resolution"), "0"), { video: { ...v, height: 0 } }],
    ["frame rate", advanced(), () => pick(control(videos(), "Frame rate"), "24"), { video: { ...v, fps: 24 } }],
    ["sound", advanced(), () => pick(control(videos(), "Sound"), "none"), { video: { ...v, audio: "none" } }],
    ["sound bitrate", advanced(), () => pick(control(videos(), "Bitrate"), "320"), { video: { ...v, audioKbps: 320 } }],
    // advanced: audio files
    ["audio format", advanced(), () => pick(control(audios(), "Become"), "opus"), { audio: { ...edited.audio, format: "opus" } }],
    ["audio aim for size", advanced(), () => press(control(audios(), "Aim for", 1)), { audio: { ...edited.audio, targetMb: 10 } }],
    [
      "audio aim for size, pressed again",
      advanced({ audio: { ...edited.audio, targetMb: 33 } }),
      () => press(control(audios(), "Aim for", 1)),
      { audio: { ...edited.audio, targetMb: 10 } },
    ],
    [
      "audio aim for quality",
      advanced({ audio: { ...edited.audio, targetMb: 33 } }),
      () => press(control(audios(), "Aim for", 0)),
      { audio: { ...edited.audio, targetMb: null } },
    ],
    [
      "audio target size",
      advanced({ audio: { ...edited.audio, targetMb: 10 } }),
      () => typeAndLeave(control(audios(), "Each file"), ""),
      { audio: { ...edited.audio, targetMb: 1 } },
    ],
    ["audio bitrate", advanced(), () => pick(control(audios(), "Bitrate"), "48"), { audio: { ...edited.audio, kbps: 48 } }],
    // advanced: images
    ["image format", advanced(), () => pick(control(images(), "Become"), "same"), { image: { ...edited.image, format: "same" } }],
    ["image quality", advanced(), () => type(control(images(), "Quality"), "55"), { image: { ...edited.image, quality: 55 } }],
    ["image size", advanced(), () => pick(control(images(), "Size"), "512"), { image: { ...edited.image, maxSide: 512 } }],
    // advanced: all files
    [
      "trim start",
      advanced(),
      () => {
        const field = control(allFiles(), "Keep", 0);
        type(field, "1:30");
        fireEvent.blur(field);
      },
      { trimStart: 90 },
    ],
    [
      "trim end",
      advanced(),
      () => {
        const field = control(allFiles(), "Keep", 1);
        type(field, "2:00:00");
        fireEvent.blur(field);
      },
      { trimEnd: 7200 },
    ],
    ["name ending", advanced(), () => type(control(allFiles(), "Name ending"), 'a/b:c*d?"e<f>g|h\\i'), { suffix: "abcdefghi" }],
    [
      "metadata",
      advanced(),
      () => fireEvent.click(control(allFiles(), "Keep dates, location and other metadata")),
      { keepMetadata: false },
    ],
  ];

  it.each(cases)("%s", async (_name, settings, act, expected) => {
    const onPatch = vi.fn();
    render(<Owner initial={settings} kinds={new Set(["video", "audio", "image"])} onPatch={onPatch} />);
    await act();
    expect(onPatch.mock.calls).toEqual([[expected]]);
  });

  it("sends the hardware switch as a top-level key", () => {
    const onPatch = vi.fn();
    render(<Owner initial={advanced()} encoders={{ h264: "h264_nvenc", hevc: null }} onPatch={onPatch} />);
    fireEvent.click(control(videos(), "Hardware encoding"));
    expect(onPatch.mock.calls).toEqual([[{ hardware: false }]]);
  });

  it("sends the chosen folder, and nothing when the dialog is cancelled or fails", async () => {
    const onPatch = vi.fn();
    render(<Owner initial={simple()} onPatch={onPatch} />);
    const answers: unknown[] = [null, "/home/u/Exports"];
    for (const answer of answers) {
      fireEvent.click(button("Change…"));
      const call = await bridge.next("plugin:dialog|open");
      expect(call.args).toEqual({ options: { directory: true } });
      call.resolve(answer);
      await vi.waitFor(() => expect(bridge.calls).toEqual([]));
    }
    fireEvent.click(button("Change…"));
    (await bridge.next("plugin:dialog|open")).reject("dialog failed");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(onPatch.mock.calls).toEqual([[{ outDir: "/home/u/Exports" }]]);
    expect(screen.getByText("Exports").getAttribute("title")).toBe("/home/u/Exports");
  });
});

describe("the foot", () => {
  it("names the folder by its last component and offers Reset only while one is chosen", () => {
    render(<Owner initial={simple({ outDir: "C:\\Users\\u\\Clips" })} />);
    const folder = screen.getByText("Clips");
    expect(folder.getAttribute("title")).toBe("C:\\Users\\u\\Clips");
    fireEvent.click(button("Reset"));
    const next = screen.getByText("Next to each original");
    expect(next.hasAttribute("title")).toBe(false);
    expect(screen.queryByRole("button", { name: "Reset" })).toBeNull();
  });
});

describe("the mode switch", () => {
  it("shows the advanced panel as new each time, its sections from their first open states", () => {
    render(<Owner initial={advanced()} kinds={new Set(["video"])} />);
    videos().open = false;
    allFiles().open = true;
    fireEvent.click(radio("Simple"));
    expect(screen.getByText("Videos become")).toBeTruthy();
    fireEvent.click(radio("Advanced"));
    expect(videos().open).toBe(true);
    expect(allFiles().open).toBe(false);
  });

  it("shows the simple panel for any mode but advanced, as the plan reads it", () => {
    render(<Owner initial={settingsWith({ mode: "something" as Settings["mode"] })} />);
    expect(screen.getByText("Videos become")).toBeTruthy();
    expect(radio("Simple").getAttribute("aria-checked")).toBe("true");
  });
});

describe("while converting", () => {
  const states: Array<[string, Settings]> = [
    ["simple convert", simple({ outDir: "/out" })],
    ["simple compress by strength", simple({ task: "compress", outDir: "/out" })],
    ["simple compress by size", simple({ task: "compress", compressBy: "size", outDir: "/out" })],
    ["advanced", advanced({ outDir: "/out", video: { ...edited.video, rate: "size" }, audio: { ...edited.audio, targetMb: 5 } })],
  ];

  it.each(states)("every control of the %s sidebar is disabled", (_name, settings) => {
    const onPatch = vi.fn();
    const { container } = render(
      <Owner initial={settings} kinds={new Set(["video", "audio", "image"])} encoders={{ h264: "h264_nvenc", hevc: null }} disabled onPatch={onPatch} />,
    );
    for (const details of container.querySelectorAll("details")) details.open = true;
    const controls = settingControls(container);
    expect(controls.length).toBeGreaterThan(5);
    const enabled = controls.filter((element) => !isDisabled(element));
    expect(enabled.map((element) => element.outerHTML)).toEqual([]);
    expect(screen.getByRole("button", { name: "Reset" })).toBeTruthy();
  });

  it("keeps the advanced sections opening and closing", () => {
    render(<Owner initial={advanced()} kinds={new Set(["audio"])} disabled />);
    const summary = videos().querySelector("summary")!;
    expect(videos().open).toBe(false);
    fireEvent.click(summary);
    expect(videos().open).toBe(true);
    fireEvent.click(summary);
    expect(videos().open).toBe(false);
  });
});

describe("translated texts", () => {
  it("are shown as text, never as markup", () => {
    registerTranslations("fr", {
      "Videos become": "<b>Vidéos</b> deviennent",
      "Plays everywhere: phones, TVs, browsers, social apps.": "<img src=x onerror=alert(1)>",
    });
    applyLanguage("fr");
    const { container } = render(<Owner initial={simple()} />);
    expect(screen.getByText("<b>Vidéos</b> deviennent")).toBeTruthy();
    expect(container.querySelector("b, img")).toBeNull();
    expect(radio("MP4").getAttribute("title")).toBe("<img src=x onerror=alert(1)>");
  });
});
