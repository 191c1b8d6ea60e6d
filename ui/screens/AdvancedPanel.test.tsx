import { afterEach, describe, expect, it, vi } from "vitest";
import { cleanup, fireEvent, render } from "@testing-library/preact";
import type { HardwareEncoders } from "../conversion/engineBridge";
import { buildPlan, codecChoices, ffmpegArgs, isAnimation, sizeIsSteered, videoFormats } from "../conversion/planning";
import type { Settings } from "../conversion/types";
import { AdvancedPanel } from "./AdvancedPanel";
import { control, optionTexts, Owner, row, rowHint, rowNames, section, settingsWith } from "../test-support/panels";
import type { ItemKind } from "./types";

afterEach(cleanup);

type Video = Settings["video"];

function advanced(video: Partial<Video> = {}, extra: Partial<Settings> = {}): Settings {
  const base = settingsWith({ mode: "advanced", ...extra });
  return { ...base, video: { ...base.video, ...video } };
}

function renderPanel(settings: Settings, encoders: HardwareEncoders | null = null, kinds: ReadonlySet<ItemKind> = new Set()) {
  const onChange = vi.fn();
  const view = render(<AdvancedPanel settings={settings} kinds={kinds} encoders={encoders} disabled={false} onChange={onChange} />);
  return { ...view, onChange };
}

const nvenc: HardwareEncoders = { h264: "h264_nvenc", hevc: null };
const both: HardwareEncoders = { h264: "h264_qsv", hevc: "hevc_qsv" };
const noHardware = "No hardware encoder for this codec on this computer.";
const all = ["Become", "Codec", "Aim for", "Quality", "Resolution", "Frame rate", "Sound", "Bitrate", "Hardware encoding"];
const without = (...hidden: string[]) => all.filter((name) => !hidden.includes(name));

describe("the Videos section's rows", () => {
  // format, codec, sound, rate, encoders → the rows shown, then the hardware check box as
  // [checked, enabled, hint] when its row is shown
  const cases: Array<[Partial<Video>, HardwareEncoders | null, string[], [boolean, boolean, string]?]> = [
    [{ format: "mp4" }, null, all, [false, false, noHardware]],
    [{ format: "mp4" }, nvenc, all, [true, true, "NVIDIA NVENC: much faster, files slightly bigger."]],
    [{ format: "mp4", codec: "h264" }, nvenc, all, [true, true, "NVIDIA NVENC: much faster, files slightly bigger."]],
    [{ format: "mp4", codec: "hevc" }, nvenc, all, [false, false, noHardware]],
    [{ format: "mp4", codec: "hevc" }, both, all, [true, true, "Intel Quick Sync: much faster, files slightly bigger."]],
    [{ format: "mp4", codec: "av1" }, both, all, [false, false, noHardware]],
    // the automatic codec of webm is VP9, which no hardware encoder here writes
    [{ format: "webm" }, nvenc, all, [false, false, noHardware]],
    [{ format: "webm", codec: "vp9" }, nvenc, all, [false, false, noHardware]],
    [{ format: "mov", codec: "h264" }, { h264: "h264_videotoolbox", hevc: null }, all, [true, true, "Apple VideoToolbox: much faster, files slightly bigger."]],
    [{ format: "mp4", rate: "size" }, null, [...without("Quality").slice(0, 3), "Each file", ...without("Quality").slice(3)], [false, false, noHardware]],
    [{ format: "same" }, null, all, [false, false, noHardware]],
    [{ format: "mp4", audio: "copy" }, null, without("Bitrate"), [false, false, noHardware]],
    [{ format: "mp4", audio: "none" }, null, without("Bitrate"), [false, false, noHardware]],
    // lossless sound: no bitrate even while the sound is converted (and MXF's automatic codec is MPEG-2)
    [{ format: "mxf", audio: "auto" }, nvenc, without("Bitrate"), [false, false, noHardware]],
    [{ format: "mkv", codec: "copy", audio: "auto" }, nvenc, ["Become", "Codec", "Sound", "Bitrate"]],
    [{ format: "mkv", codec: "copy", audio: "copy" }, nvenc, ["Become", "Codec", "Sound"]],
    [{ format: "mov", codec: "prores" }, nvenc, ["Become", "Codec", "Resolution", "Frame rate", "Sound", "Bitrate"]],
    [{ format: "mkv", codec: "ffv1", audio: "none" }, nvenc, ["Become", "Codec", "Resolution", "Frame rate", "Sound"]],
    // a codec the format does not allow shows, and acts, as automatic (VP9 in WebM, MPEG-4 Part 2 in AVI)
    [{ format: "webm", codec: "prores" }, nvenc, all, [false, false, noHardware]],
    [{ format: "avi", codec: "hevc" }, both, all, [false, false, noHardware]],
    [{ format: "gif", codec: "h264", audio: "auto" }, nvenc, ["Become", "Resolution", "Frame rate"]],
    [{ format: "apng" }, nvenc, ["Become", "Resolution", "Frame rate"]],
    [{ format: "mp3", audio: "auto" }, nvenc, ["Become", "Bitrate"]],
    [{ format: "m4a", audio: "none" }, nvenc, ["Become", "Bitrate"]],
    [{ format: "wav" }, nvenc, ["Become"]],
    [{ format: "png" }, nvenc, ["Become"]],
  ];

  it.each(cases)("%o with encoders %o", (video, encoders, rows, hardware) => {
    const { container } = renderPanel(advanced(video, { hardware: true }), encoders);
    const videos = section(container, "Videos");
    expect(rowNames(videos)).toEqual(rows);
    if (hardware) {
      const box = control(videos, "Hardware encoding");
      expect([box.checked, !box.disabled, rowHint(videos, "Hardware encoding")]).toEqual(hardware);
    }
  });

  // Every codec the panel lets the hint speak for, in every container it offers it for.
  const hinted = videoFormats
    .filter((format) => !isAnimation(format))
    .flatMap((format) => codecChoices(format).filter(sizeIsSteered).map((codec) => [format, codec] as [string, Video["codec"]]));

  it.each(hinted)("names in the hint the encoder a %s run with the codec %s uses", (format, codec) => {
    const encoders: HardwareEncoders = { h264: "h264_nvenc", hevc: "hevc_nvenc" };
    const settings = advanced({ format, codec }, { hardware: true });
    const { container } = renderPanel(settings, encoders);
    const hint = rowHint(section(container, "Videos"), "Hardware encoding");
    const source = { duration: 60, size: 0, kbps: 0, width: 1920, height: 1080, video: "h264", audio: "aac" };
    const args = ffmpegArgs({
      input: "/v/clip.mov", output: `/o/clip.${format}`, from: "mov", to: format,
      plan: buildPlan(settings), encoders, duration: 60, sourceKbps: 0, probe: source,
    });
    const encoder = args[args.indexOf("-c:v") + 1];
    expect(hint, encoder).toBe(encoder.endsWith("_nvenc") ? "NVIDIA NVENC: much faster, files slightly bigger." : noHardware);
  });

  it("leaves the hardware box unchecked when the switch is off, though an encoder is there", () => {
    const { container } = renderPanel(advanced({ format: "mp4" }, { hardware: false }), nvenc);
    const box = control(section(container, "Videos"), "Hardware encoding");
    expect([box.checked, box.disabled]).toEqual([false, false]);
  });

  it("lists the codecs the format allows, showing a stored codec it does not allow as Automatic", () => {
    const lists: Array<[string, string[]]> = [
      ["mov", ["Automatic", "H.264", "H.265 (HEVC)", "Apple ProRes", "Copy without re-encoding"]],
      ["mkv", ["Automatic", "H.264", "H.265 (HEVC)", "VP9", "AV1", "Apple ProRes", "FFV1", "Copy without re-encoding"]],
      ["webm", ["Automatic", "VP9", "AV1", "Copy without re-encoding"]],
      ["ts", ["Automatic", "Copy without re-encoding"]],
    ];
    for (const [format, expected] of lists) {
      const { container, unmount } = renderPanel(advanced({ format, codec: "prores" }));
      const codec = control<HTMLSelectElement>(section(container, "Videos"), "Codec");
      expect(optionTexts(codec)).toEqual(expected);
      expect(codec.value).toBe(format === "mov" || format === "mkv" ? "prores" : "auto");
      unmount();
    }
  });

  it("names the codec's catch in the hint", () => {
    const hints: Array<[string, Video["codec"], string | null]> = [
      ["mkv", "copy", "Fastest, no quality loss. Fails when the codec does not fit the new format."],
      ["mov", "prores", "For editing apps. Very big files."],
      ["mkv", "ffv1", "Lossless, for archiving. Very big files."],
      ["mkv", "h264", null],
      ["webm", "ffv1", null],
    ];
    for (const [format, codec, hint] of hints) {
      const { container, unmount } = renderPanel(advanced({ format, codec }));
      expect(rowHint(section(container, "Videos"), "Codec")).toBe(hint);
      unmount();
    }
  });

  it("offers 480p and 12 fps for the keep value of an animation", () => {
    const menus = (format: string) => {
      const { container, unmount } = renderPanel(advanced({ format }));
      const videos = section(container, "Videos");
      const first = [
        optionTexts(control<HTMLSelectElement>(videos, "Resolution"))[0],
        optionTexts(control<HTMLSelectElement>(videos, "Frame rate"))[0],
      ];
      const rest = [optionTexts(control<HTMLSelectElement>(videos, "Resolution")).slice(1), optionTexts(control<HTMLSelectElement>(videos, "Frame rate")).slice(1)];
      unmount();
      return { first, rest };
    };
    expect(menus("gif").first).toEqual(["Up to 480p", "12 fps"]);
    expect(menus("mp4").first).toEqual(["Keep original", "Keep original"]);
    expect(menus("mp4").rest).toEqual([
      ["Up to 2160p", "Up to 1440p", "Up to 1080p", "Up to 720p", "Up to 480p", "Up to 360p", "Up to 240p"],
      ["60 fps", "50 fps", "30 fps", "25 fps", "24 fps", "15 fps", "10 fps"],
    ]);
  });

  it("words the quality beside the slider", () => {
    const words: Array<[number, string]> = [
      [14, "14 high"],
      [20, "20 high"],
      [21, "21 medium"],
      [25, "25 medium"],
      [26, "26 low"],
      [30, "30 low"],
      [31, "31 very low"],
      [36, "36 very low"],
    ];
    for (const [crf, text] of words) {
      const { container, unmount } = renderPanel(advanced({ crf }));
      const quality = row(section(container, "Videos"), "Quality");
      expect(quality.children[1].querySelector("span")!.textContent).toBe(text);
      expect(control(quality.parentElement!, "Quality").value).toBe(String(crf));
      unmount();
    }
  });
});

describe("the Audio files and Images sections' rows", () => {
  const cases: Array<[string, Partial<Settings>, string[], string[]]> = [
    ["quality aim", { audio: { format: "mp3", kbps: 192, targetMb: null } }, ["Become", "Aim for", "Bitrate"], []],
    ["size aim", { audio: { format: "m4a", kbps: 192, targetMb: 12 } }, ["Become", "Aim for", "Each file"], []],
    ["lossless", { audio: { format: "flac", kbps: 192, targetMb: 12 } }, ["Become"], []],
    ["same format", { audio: { format: "same", kbps: 192, targetMb: 0 } }, ["Become", "Aim for", "Bitrate"], []],
    ["jpg", { image: { format: "jpg", quality: 85, maxSide: 0 } }, [], ["Become", "Quality", "Size"]],
    ["same image", { image: { format: "same", quality: 85, maxSide: 0 } }, [], ["Become", "Quality", "Size"]],
    ["png", { image: { format: "png", quality: 85, maxSide: 0 } }, [], ["Become", "Size"]],
    ["tiff", { image: { format: "tiff", quality: 85, maxSide: 0 } }, [], ["Become", "Size"]],
  ];

  it.each(cases)("%s", (_name, extra, audioRows, imageRows) => {
    const { container } = renderPanel(advanced({}, extra));
    if (audioRows.length) expect(rowNames(section(container, "Audio files"))).toEqual(audioRows);
    if (imageRows.length) expect(rowNames(section(container, "Images"))).toEqual(imageRows);
  });

  it("presses File size exactly while a target size is set, and lists 48 kbps first", () => {
    const pressed = (targetMb: number | null) => {
      const { container, unmount } = renderPanel(advanced({}, { audio: { format: "mp3", kbps: 48, targetMb } }));
      const audio = section(container, "Audio files");
      const result = [...row(audio, "Aim for").querySelectorAll("button")].map((b) => b.getAttribute("aria-checked"));
      const bitrate = targetMb ? null : optionTexts(control<HTMLSelectElement>(audio, "Bitrate"));
      unmount();
      return { result, bitrate };
    };
    expect(pressed(null)).toEqual({
      result: ["true", "false"],
      bitrate: ["48 kbps", "64 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps", "256 kbps", "320 kbps"],
    });
    expect(pressed(7).result).toEqual(["false", "true"]);
  });

  it("shows the image size choices and the quality number", () => {
    const { container } = renderPanel(advanced({}, { image: { format: "webp", quality: 64, maxSide: 1280 } }));
    const images = section(container, "Images");
    const size = control<HTMLSelectElement>(images, "Size");
    expect(optionTexts(size)).toEqual([
      "Keep original",
      "Longest side up to 3840 px",
      "Longest side up to 2560 px",
      "Longest side up to 1920 px",
      "Longest side up to 1280 px",
      "Longest side up to 1024 px",
      "Longest side up to 512 px",
    ]);
    expect(size.value).toBe("1280");
    expect(row(images, "Quality").children[1].querySelector("span")!.textContent).toBe("64");
  });
});

describe("the All files section", () => {
  it("sums up trims, name ending and metadata", () => {
    const summaries: Array<[Partial<Settings>, string]> = [
      [{}, "whole files, same names"],
      [{ trimStart: 5 }, "trimmed"],
      [{ trimEnd: 9 }, "trimmed"],
      [{ suffix: "-small" }, 'names end with "-small"'],
      [{ keepMetadata: false }, "no metadata"],
      [{ trimStart: 1, suffix: "_v2", keepMetadata: false }, 'trimmed, names end with "_v2", no metadata'],
    ];
    for (const [extra, summary] of summaries) {
      const { container, unmount } = renderPanel(advanced({}, extra));
      const all = section(container, "All files");
      expect(all.querySelector("summary")!.children[2].textContent).toBe(summary);
      unmount();
    }
  });

  it("shows the example name with the video format, or mov when that is no video container", () => {
    const names: Array<[string, string, string]> = [
      ["-small", "mp4", "clip.mov is saved as clip-small.mp4"],
      ["", "mkv", "clip.mov is saved as clip.mkv"],
      ["-x", "gif", "clip.mov is saved as clip-x.gif"],
      ["-x", "same", "clip.mov is saved as clip-x.mov"],
      ["-x", "mp3", "clip.mov is saved as clip-x.mov"],
      ["-x", "png", "clip.mov is saved as clip-x.mov"],
    ];
    for (const [suffix, format, hint] of names) {
      const { container, unmount } = renderPanel(advanced({ format }, { suffix }));
      expect(rowHint(section(container, "All files"), "Name ending")).toBe(hint);
      unmount();
    }
  });

  it("drops forbidden characters as they are typed, keeping the caret, and stops at 40 characters", () => {
    render(<Owner initial={advanced({}, { suffix: "" })} />);
    const field = control(section(document.body, "All files"), "Name ending");
    expect(field.maxLength).toBe(40);
    expect(field.placeholder).toBe("nothing");
    field.value = "ab/cd";
    field.setSelectionRange(3, 3); // just after the slash
    fireEvent.input(field);
    expect(field.value).toBe("abcd");
    expect(field.selectionStart).toBe(2);
    fireEvent.input(field, { target: { value: "x".repeat(45) } });
    expect(field.value).toBe("x".repeat(40));
    expect(rowHint(section(document.body, "All files"), "Name ending")).toBe(`clip.mov is saved as clip${"x".repeat(40)}.mp4`);
  });

  it("keeps an unreadable time out of the settings and marks the field", () => {
    const { container, onChange } = renderPanel(advanced({}, { trimStart: 75 }));
    const start = control(section(container, "All files"), "Keep", 0);
    const end = control(section(container, "All files"), "Keep", 1);
    expect([start.value, start.placeholder, end.value, end.placeholder]).toEqual(["1:15", "0:00", "", "end"]);
    fireEvent.input(start, { target: { value: "1:2:3:4" } });
    fireEvent.blur(start);
    expect(onChange).not.toHaveBeenCalled();
    expect(start.className).toContain("border-bad");
  });
});

describe("the sections' open states", () => {
  it("open with the kinds in the list, and follow when the kinds change", () => {
    const open = (container: ParentNode) =>
      ["Videos", "Audio files", "Images", "All files"].map((title) => section(container, title).open);
    const settings = advanced();
    const view = (kinds: ItemKind[]) => (
      <AdvancedPanel settings={settings} kinds={new Set(kinds)} encoders={null} disabled={false} onChange={() => {}} />
    );
    const { container, rerender } = render(view([]));
    expect(open(container)).toEqual([true, false, false, false]);
    rerender(view(["audio"]));
    expect(open(container)).toEqual([false, true, false, false]);
    section(container, "Images").open = true; // the user's choice stands
    rerender(view(["audio", "video"]));
    expect(open(container)).toEqual([true, true, true, false]);
    rerender(view(["image", "video", "audio"]));
    expect(open(container)).toEqual([true, true, true, false]);
  });
});
