import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, shellFailure, type FakeBridge } from "../test-support/fakeBridge";
import {
  cancelJob,
  convertFile,
  detectEncoders,
  discardOutput,
  encoderTestLimitMs,
  failureMessage,
  probeFile,
  probeInfoFrom,
  progressPercent,
  resetEngineBridgeForTests,
  runProgram,
} from "./engineBridge";

let bridge: FakeBridge;
beforeEach(() => {
  bridge = installFakeBridge();
  resetEngineBridgeForTests();
});
afterEach(() => bridge.uninstall());

describe("progressPercent", () => {
  it.each([
    ["out_time_us=5000000", 10, 50],
    ["out_time_ms=5000000", 10, 50],
    ["out_time_us=20000000", 10, 99],
    ["out_time_us=2500000", 10, 25],
    ["out_time_us=N/A", 10, null],
    ["out_time=00:00:05.000000", 10, null],
    [" out_time_us=5000000", 10, null],
    ["out_time_us=5000000", 0, null],
    ["progress=continue", 10, null],
  ] as const)("%s over %s s", (line, duration, expected) => {
    expect(progressPercent(line, duration)).toBe(expected);
  });
});

describe("runProgram", () => {
  it("listens before invoking, keeps only its own job's lines and unlistens before settling", async () => {
    const lines: string[] = [];
    const run = runProgram("ffmpeg", ["-i", "a"], (l) => lines.push(l), "f1");
    const call = await bridge.next("run_ffmpeg");
    expect(call.args).toEqual({ job: "f1", program: "ffmpeg", args: ["-i", "a"] });
    expect(bridge.listening("ffmpeg-line")).toBe(1);
    bridge.emit("ffmpeg-line", { job: "f1", line: "out_time_us=1" });
    bridge.emit("ffmpeg-line", { job: "job-9", line: "other" });
    bridge.emit("ffmpeg-line", { job: "f1", line: "progress=end" });
    call.resolve({ code: 0, cancelled: false, stdout: "", stderr_tail: "" });
    await run;
    expect(lines).toEqual(["out_time_us=1", "progress=end"]);
    expect(bridge.listening("ffmpeg-line")).toBe(0);
  });

  it("passes a rejection through unchanged and still unlistens", async () => {
    const run = runProgram("ffmpeg", [], () => {}, "f2");
    (await bridge.next("run_ffmpeg")).reject(shellFailure("invalid_argument", "unknown program"));
    await expect(run).rejects.toMatchObject({ message: "unknown program", kind: "invalid_argument" });
    expect(bridge.listening("ffmpeg-line")).toBe(0);
  });

  // The shell registers the run when run_ffmpeg reaches it; the page asks for
  // the subscription and the run in one turn, so a Stop at once reaches the run.
  it("asks for the run in the same turn, so a cancel made at once follows it", async () => {
    const run = runProgram("ffmpeg", ["-i", "a"], () => {}, "item-1");
    const cancel = cancelJob("item-1");
    expect(bridge.calls.map((c) => [c.cmd, c.args.job])).toEqual([["run_ffmpeg", "item-1"], ["cancel_ffmpeg", "item-1"]]);
    expect(bridge.listening("ffmpeg-line")).toBe(1);
    (await bridge.next("cancel_ffmpeg")).resolve(null);
    await cancel;
    (await bridge.next("run_ffmpeg")).resolve({ code: null, cancelled: true, stdout: "", stderr_tail: "" });
    await expect(run).resolves.toMatchObject({ cancelled: true });
    expect(bridge.listening("ffmpeg-line")).toBe(0);
  });

  it("numbers its own jobs and subscribes to nothing without a line handler", async () => {
    const first = runProgram("ffprobe", ["x"]);
    const second = runProgram("ffprobe", ["y"]);
    const a = await bridge.next("run_ffmpeg");
    const b = await bridge.next("run_ffmpeg");
    expect([a.args.job, b.args.job]).toEqual(["job-1", "job-2"]);
    expect(bridge.listening("ffmpeg-line")).toBe(0);
    a.resolve({ code: 0, cancelled: false, stdout: "", stderr_tail: "" });
    b.resolve({ code: 0, cancelled: false, stdout: "", stderr_tail: "" });
    await Promise.all([first, second]);
  });
});

describe("convertFile", () => {
  async function finish(answer: unknown, duration = 10) {
    const pcts: number[] = [];
    const run = convertFile("f1", ["-i", "a", "/v/a.mkv"], "/v/a.mkv", duration, (p) => pcts.push(p));
    const call = await bridge.next("run_ffmpeg");
    // The output travels by name, so the back end need not guess it from the arguments.
    expect(call.args).toEqual({ job: "f1", program: "ffmpeg", args: ["-i", "a", "/v/a.mkv"], output: "/v/a.mkv" });
    bridge.emit("ffmpeg-line", { job: "f1", line: "out_time_us=5000000" });
    call.resolve(answer);
    return { run, pcts };
  }

  it("reports progress and ends with 100", async () => {
    const { run, pcts } = await finish({ code: 0, cancelled: false, stdout: "", stderr_tail: "" });
    await expect(run).resolves.toEqual({ cancelled: false, written: { seconds: null, size: null } });
    expect(pcts).toEqual([50, 100]);
  });

  // The length comes from the report that ends in progress=end only (the one
  // made after the trailer), the size from the answer.
  it.each([
    ["the final report", ["out_time_us=1000000", "progress=continue", "out_time_us=1960000", "out_time_ms=1960000", "progress=end"], 4096, { seconds: 1.96, size: 4096 }],
    ["no final report", ["out_time_us=1960000", "progress=continue"], 4096, { seconds: null, size: 4096 }],
    ["nothing written", ["out_time_us=N/A", "out_time_ms=N/A", "progress=end"], 0, { seconds: null, size: 0 }],
    ["no size", ["out_time_us=2000000", "progress=end"], null, { seconds: 2, size: null }],
  ])("tells what it wrote: %s", async (_what, lines, size, written) => {
    const run = convertFile("f1", ["-i", "a", "/v/a.mkv"], "/v/a.mkv", 2, () => {});
    const call = await bridge.next("run_ffmpeg");
    for (const line of lines) bridge.emit("ffmpeg-line", { job: "f1", line });
    call.resolve({ code: 0, cancelled: false, stdout: "", stderr_tail: "", output_size: size });
    await expect(run).resolves.toEqual({ cancelled: false, written });
  });

  it("reports no percentage for an unknown duration until the end", async () => {
    const { run, pcts } = await finish({ code: 0, cancelled: false, stdout: "", stderr_tail: "" }, 0);
    await run;
    expect(pcts).toEqual([100]);
  });

  it.each([
    [{ code: 1, cancelled: false, stdout: "", stderr_tail: "Opening input\nInvalid argument\n" }, "Invalid argument"],
    [{ code: 1, cancelled: false, stdout: "", stderr_tail: "" }, "ffmpeg exited with code 1"],
    [{ code: null, cancelled: false, stdout: "", stderr_tail: "" }, "ffmpeg exited with code null"],
    // A full disk at the trailer: ffmpeg exits 0, the cause is far above the tail.
    [{ code: 0, cancelled: false, stdout: "", stderr_tail: "kb/s:3134.57", write_error: "No space left on device" },
      "No space left on device"],
    [{ code: 1, cancelled: false, stdout: "", stderr_tail: "Conversion failed!", write_error: "No space left on device" },
      "No space left on device"],
  ])("fails with the engine's last error line: %j", async (answer, message) => {
    const { run } = await finish(answer);
    await expect(run).rejects.toThrow(message);
  });

  it("answers cancelled whatever the exit status", async () => {
    const { run, pcts } = await finish({ code: 255, cancelled: true, stdout: "", stderr_tail: "Exiting" });
    await expect(run).resolves.toEqual({ cancelled: true });
    expect(pcts).toEqual([50]);
  });
});

describe("probes", () => {
  it("reads the probe answer's fields", () => {
    const info = probeInfoFrom({
      format: { duration: "12.480000", size: "2048", bit_rate: "1500" },
      streams: [
        { codec_type: "audio", codec_name: "mp3" },
        { codec_type: "video", codec_name: "mjpeg", width: 600, height: 600 },
      ],
    });
    expect(info).toEqual({
      duration: 12.48, size: 2048, kbps: 2, width: 600, height: 600, video: "mjpeg", audio: "mp3",
      rotation: 0, coverArt: false, audioStreams: 1, subtitleCodecs: [], frameRate: 0,
      audioChannels: 0, audioLayout: "", audioSampleRate: 0, pixelFormat: "",
      startTime: 0, pictureSeconds: 0, soundSeconds: 0, sampleAspect: 1, photoMetadata: false, coverCodec: "",
    });
    expect(probeInfoFrom({ format: { duration: "N/A", bit_rate: "N/A" } })).toMatchObject({ duration: 0, kbps: 0 });
    expect(probeInfoFrom(null).video).toBeNull();
  });

  // Stored sideways with a rotation: the sides are given as a viewer sees them.
  it.each([
    ["a display matrix of 90", { side_data_list: [{ side_data_type: "Display Matrix", rotation: 90 }] }, 90, [479, 853]],
    ["a display matrix of -90", { side_data_list: [{ side_data_type: "Display Matrix", rotation: -90 }] }, 270, [479, 853]],
    ["a display matrix of 180", { side_data_list: [{ side_data_type: "Display Matrix", rotation: -180 }] }, 180, [853, 479]],
    ["the older rotate tag", { tags: { rotate: "270" } }, 270, [479, 853]],
    ["no rotation", { tags: {} }, 0, [853, 479]],
  ])("reads %s", (_, extra, rotation, [width, height]) => {
    const info = probeInfoFrom({ streams: [{ codec_type: "video", codec_name: "h264", width: 853, height: 479, ...extra }] });
    expect(info).toMatchObject({ rotation, width, height });
  });

  // A phone photo's EXIF orientation reaches only its first decoded frame.
  it.each([
    ["orientation 6 (turned 90° clockwise)", -90, 270, [600, 900]],
    ["orientation 8", 90, 90, [600, 900]],
    ["orientation 3", 180, 180, [900, 600]],
  ])("reads a photo's %s from its first frame", (_, turn, rotation, [width, height]) => {
    const info = probeInfoFrom({
      streams: [{ codec_type: "video", codec_name: "mjpeg", width: 900, height: 600 }],
      frames: [{ width: 900, tags: { Make: "Phone", Orientation: "6" }, side_data_list: [{ side_data_type: "3x3 displaymatrix", rotation: turn }] }],
    });
    expect(info).toMatchObject({ rotation, width, height, photoMetadata: true });
  });

  it("reads where the streams start, how long each lasts, the pixel shape and the cover's codec", () => {
    const info = probeInfoFrom({
      format: { duration: "8.000000", start_time: "2.000000" },
      streams: [
        { codec_type: "video", codec_name: "mpeg2video", width: 720, height: 576, duration: "6.000000", sample_aspect_ratio: "64:45" },
        // Matroska keeps a stream's length in a tag
        { codec_type: "audio", codec_name: "ac3", tags: { DURATION: "00:01:02.500000000" } },
        { codec_type: "video", codec_name: "png", width: 500, height: 500, disposition: { attached_pic: 1 } },
      ],
    });
    expect(info).toMatchObject({ startTime: 2, pictureSeconds: 6, soundSeconds: 62.5, coverCodec: "png", photoMetadata: false });
    expect(info.sampleAspect).toBeCloseTo(64 / 45, 6);
    for (const unknown of ["0:1", "N/A", undefined]) {
      expect(probeInfoFrom({ streams: [{ codec_type: "video", sample_aspect_ratio: unknown }] }).sampleAspect).toBe(1);
    }
  });

  it("tells a cover picture from video", () => {
    const cover = { codec_type: "video", codec_name: "png", width: 500, height: 500, disposition: { attached_pic: 1 } };
    const song = probeInfoFrom({ streams: [{ codec_type: "audio", codec_name: "mp3", disposition: { attached_pic: 0 } }, cover] });
    expect(song).toMatchObject({ video: null, width: 0, height: 0, audio: "mp3", coverArt: true });
    const film = probeInfoFrom({ streams: [cover, { codec_type: "video", codec_name: "h264", width: 320, height: 240 }, { codec_type: "audio", codec_name: "aac" }] });
    expect(film).toMatchObject({ video: "h264", width: 320, height: 240, coverArt: false });
  });

  it("counts the audio tracks and names the subtitle tracks and the frame rate", () => {
    const info = probeInfoFrom({
      streams: [
        { codec_type: "video", codec_name: "h264", width: 320, height: 240, avg_frame_rate: "0/0", r_frame_rate: "25/2" },
        { codec_type: "audio", codec_name: "aac" },
        { codec_type: "audio", codec_name: "ac3" },
        { codec_type: "subtitle", codec_name: "subrip" },
        { codec_type: "subtitle", codec_name: "dvd_subtitle" },
      ],
    });
    expect(info).toMatchObject({ audio: "aac", audioStreams: 2, subtitleCodecs: ["subrip", "dvd_subtitle"], frameRate: 12.5 });
    expect(probeInfoFrom({ streams: [{ codec_type: "video", avg_frame_rate: "30000/1001" }] }).frameRate).toBeCloseTo(29.97, 2);
  });

  it.each([
    ["5.1(side) AC-3", { codec_type: "audio", codec_name: "ac3", channels: 6, channel_layout: "5.1(side)", sample_rate: "48000" },
      { audioChannels: 6, audioLayout: "5.1(side)", audioSampleRate: 48000 }],
    ["8 kHz mono without a layout", { codec_type: "audio", codec_name: "pcm_s16le", channels: 1, channel_layout: "unknown", sample_rate: "8000" },
      { audioChannels: 1, audioLayout: "", audioSampleRate: 8000 }],
    ["a grey picture with alpha", { codec_type: "video", codec_name: "png", width: 4, height: 4, pix_fmt: "ya8" }, { pixelFormat: "ya8", audioChannels: 0 }],
    ["an animated WebP", { codec_type: "video", codec_name: "webp", width: 0, height: 0, pix_fmt: "unknown" }, { pixelFormat: "", width: 0 }],
  ])("reads the sound and picture layout of %s", (_, stream, expected) => {
    expect(probeInfoFrom({ format: {}, streams: [stream] })).toMatchObject(expected);
  });

  it("reads a VP9 transparency layer, a PSD it could not decode, the sound's depth, chapters and attached fonts", () => {
    const sticker = probeInfoFrom({ streams: [{ codec_type: "video", codec_name: "vp9", width: 64, height: 48, pix_fmt: "yuv420p", tags: { alpha_mode: "1" } }] });
    expect(sticker).toMatchObject({ alphaLayer: true, pixelFormat: "yuva420p" });
    const written = probeInfoFrom({ streams: [{ codec_type: "video", codec_name: "vp9", pix_fmt: "yuv420p", tags: { ALPHA_MODE: "1" } }] });
    expect(written.alphaLayer).toBe(true);
    expect(probeInfoFrom({ streams: [{ codec_type: "video", codec_name: "vp9", pix_fmt: "yuv420p", tags: {} }] })).not.toHaveProperty("alphaLayer");
    const psd = { codec_type: "video", codec_name: "psd", width: 320, height: 240 };
    expect(probeInfoFrom({ streams: [psd] }, true).pictureDecodes).toBe(false);
    expect(probeInfoFrom({ streams: [{ ...psd, nb_read_frames: "1" }] }, true).pictureDecodes).toBe(true);
    expect(probeInfoFrom({ streams: [psd] })).not.toHaveProperty("pictureDecodes");
    const book = probeInfoFrom({
      streams: [
        { codec_type: "audio", codec_name: "pcm_s24le", sample_fmt: "s32", bits_per_raw_sample: "24" },
        { codec_type: "attachment", codec_name: "ttf" },
      ],
      chapters: [{ id: 0 }, { id: 1 }],
    });
    expect(book).toMatchObject({ audioSampleFormat: "s32", audioBits: 24, chapters: 2, attachments: 1 });
  });

  it("never rejects", async () => {
    const failing = probeFile("/x.mp4");
    (await bridge.next("run_ffmpeg")).reject("could not start ffprobe: No such file or directory (os error 2)");
    await expect(failing).resolves.toMatchObject({ duration: 0, video: null });
    const garbage = probeFile("/y.mp4");
    (await bridge.next("run_ffmpeg")).resolve({ code: 1, cancelled: false, stdout: "not json", stderr_tail: "" });
    await expect(garbage).resolves.toMatchObject({ size: 0 });
  });

  it("swallows a failed removal", async () => {
    const removal = discardOutput("/a");
    (await bridge.next("discard_output")).reject("boom");
    await expect(removal).resolves.toBeNull();
  });

  it("answers the path of an output that stayed on disk, else null", async () => {
    const stayed = discardOutput("/a");
    (await bridge.next("discard_output")).resolve("/a");
    await expect(stayed).resolves.toBe("/a");
    const gone = discardOutput("/b");
    (await bridge.next("discard_output")).resolve(null);
    await expect(gone).resolves.toBeNull();
  });
});

describe("detectEncoders", () => {
  it("tests each family once per page run and keeps the first that works", async () => {
    const tested: string[] = [];
    bridge.auto.set("run_ffmpeg", (args) => {
      const list = args.args as string[];
      const name = list[list.indexOf("-c:v") + 1];
      tested.push(name);
      return { code: name.endsWith("_qsv") ? 0 : 1, cancelled: false, stdout: "", stderr_tail: "" };
    });
    await expect(detectEncoders("windows")).resolves.toEqual({ h264: "h264_qsv", hevc: "hevc_qsv" });
    expect(tested).toEqual(["h264_nvenc", "hevc_nvenc", "h264_qsv", "hevc_qsv"]);
    await expect(detectEncoders("linux")).resolves.toEqual({ h264: "h264_qsv", hevc: "hevc_qsv" });
    expect(tested).toHaveLength(4);
  });

  it("answers nulls on Linux without a usable encoder after two tests", async () => {
    let runs = 0;
    bridge.auto.set("run_ffmpeg", () => {
      runs += 1;
      throw "could not start ffmpeg";
    });
    await expect(detectEncoders("linux")).resolves.toEqual({ h264: null, hevc: null });
    expect(runs).toBe(2);
  });

  it("ends an encoder test that does not answer in time and counts the encoder as not usable", async () => {
    vi.useFakeTimers();
    try {
      const detection = detectEncoders("linux");
      for (const name of ["h264_nvenc", "hevc_nvenc"]) {
        const hung = await vi.waitFor(() => {
          const call = bridge.calls.find((c) => c.cmd === "run_ffmpeg");
          if (!call) throw new Error("no test run yet");
          return call;
        });
        expect(hung.args.args).toContain(name);
        await vi.advanceTimersByTimeAsync(encoderTestLimitMs);
        const cancel = await bridge.next("cancel_ffmpeg");
        expect(cancel.args).toEqual({ job: hung.args.job });
        cancel.resolve(null);
        (await bridge.next("run_ffmpeg")).resolve({ code: null, cancelled: true, stdout: "", stderr_tail: "" });
      }
      await expect(detection).resolves.toEqual({ h264: null, hevc: null });
    } finally {
      vi.useRealTimers();
    }
  });
});

// Error output as the engine writes it, cut to the last 15 lines as the runner does.
const coverArtIntoMp4 = "[swscaler @ 0x55cb53d3c280] [swscaler @ 0x55cb53decc80] deprecated pixel format used, make sure you did set range correctly\n[swscaler @ 0x55cb53d3c280] [swscaler @ 0x55cb53e2ccc0] deprecated pixel format used, make sure you did set range correctly\n[swscaler @ 0x55cb53d3c280] [swscaler @ 0x55cb53e0d800] deprecated pixel format used, make sure you did set range correctly\n[mp4 @ 0x55cb53bdaf80] Frame rate very high for a muxer not efficiently supporting it.\nPlease consider specifying a lower framerate, a different muxer or setting vsync/fps_mode to vfr\n[libx264 @ 0x55cb53bd8b80] using SAR=1/1\n[libx264 @ 0x55cb53bd8b80] MB rate (92160000) > level limit (16711680)\n[libx264 @ 0x55cb53bd8b80] using cpu capabilities: MMX2 SSE2Fast SSSE3 SSE4.2 AVX FMA3 BMI2 AVX2 AVX512\n[libx264 @ 0x55cb53bd8b80] profile High, level 6.2, 4:2:0, 8-bit\n[libx264 @ 0x55cb53bd8b80] 264 - core 164 r3095 baee400 - H.264/MPEG-4 AVC codec - Copyleft 2003-2022 - http://www.videolan.org/x264.html - options: cabac=1 ref=3\n[mp4 @ 0x55cb53bdaf80] Could not find tag for codec h264 in stream #0, codec not currently supported in container\nCould not write header for output file #0 (incorrect codec parameters ?): Invalid argument\nError initializing output stream 0:1 -- \n[aac @ 0x55cb53bf79c0] Qavg: nan\nConversion failed!";

describe("the line a failed run shows", () => {
  it.each([
    ["the cause before the closing notes and the sound encoder's report", coverArtIntoMp4,
      "[mp4] Could not find tag for codec h264 in stream #0, codec not currently supported in container"],
    ["the statistics after the cause", "[mp2 @ 0x55cb4b96c900] bitrate 192 is not allowed in mp2\nError initializing output stream 0:0 -- Error while opening encoder for output stream #0:0 - maybe incorrect parameters such as bit_rate, rate, width or height\nvideo:0kB audio:0kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\nConversion failed!",
      "[mp2] bitrate 192 is not allowed in mp2"],
    ["warnings before the cause", "[swscaler @ 0x5592] deprecated pixel format used, make sure you did set range correctly\n[libopus @ 0x555b04a0d640] Invalid channel layout 5.1(side) for specified mapping family -1.\nError initializing output stream 0:0 -- Error while opening encoder for output stream #0:0\nConversion failed!",
      "[libopus] Invalid channel layout 5.1(side) for specified mapping family -1."],
    ["a muxer's refusal before the header note", "[mxf @ 0x555a868af700] there must be exactly one video stream and it must be the first one\nCould not write header for output file #0 (incorrect codec parameters ?): Operation not permitted\nError initializing output stream 0:0 -- \nConversion failed!",
      "[mxf] there must be exactly one video stream and it must be the first one"],
    ["a header note alone", "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument\nConversion failed!",
      "Could not write header for output file #0 (incorrect codec parameters ?): Invalid argument"],
    ["a probe's misdetection warning before a file that is no media", "[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c3a1b2c0] Format mov,mp4,m4a,3gp,3g2,mj2 detected only with low score of 1, misdetection possible!\n[mov,mp4,m4a,3gp,3g2,mj2 @ 0x55d0c3a1b2c0] moov atom not found\n/m/random bytes.mp4: Invalid data found when processing input",
      "/m/random bytes.mp4: Invalid data found when processing input"],
    ["a line without a cause word", "Opening input\nsomething odd happened", "something odd happened"],
    ["only the closing verdict", "Conversion failed!", "Conversion failed!"],
  ])("%s", (_, tail, shown) => {
    expect(failureMessage({ code: 1, cancelled: false, stdout: "", stderr_tail: tail })).toBe(shown);
  });
});
