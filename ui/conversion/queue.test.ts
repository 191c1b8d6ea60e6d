import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installFakeBridge, type FakeBridge, type PendingCall } from "../test-support/fakeBridge";
import { probeLimitMs, resetEngineBridgeForTests } from "./engineBridge";
import { buildPlan, defaultSettings, type Settings } from "./planning";
import { createQueue, itemsFromKept, keptFormOf, quietLimitMs, type Queue, type QueueItem, type RunReports } from "./queue";

let bridge: FakeBridge;
let reported: Array<[string, string, string, string | null]>;
let queue: Queue;

const ok = { code: 0, cancelled: false, stdout: "", stderr_tail: "" };
const probeAnswer = (size: number) => ({
  ...ok,
  stdout: JSON.stringify({ format: { duration: "10", size: String(size), bit_rate: "800000" }, streams: [] }),
});

function makeQueue(settings: Settings = defaultSettings): Queue {
  const reports: RunReports = {
    completed: (item, ext) => void reported.push(["completed", item.id, ext, null]),
    failed: (item, ext, output) => void reported.push(["failed", item.id, item.error ?? "", output]),
  };
  return createQueue({ plan: () => buildPlan(settings), reports: () => reports, os: "linux" });
}

const item = (id: string): QueueItem => queue.getState().items.find((i) => i.id === id)!;
const isProbe = (call: PendingCall) => call.args.program === "ffprobe";

// Answers the next run_ffmpeg call of the given program.
async function nextRun(program: "ffmpeg" | "ffprobe"): Promise<PendingCall> {
  for (;;) {
    const call = await bridge.next("run_ffmpeg");
    if (call.args.program === program) return call;
    // a probe of another item: answer it with nothing known
    call.resolve(isProbe(call) ? probeAnswer(0) : ok);
  }
}

beforeEach(() => {
  bridge = installFakeBridge();
  resetEngineBridgeForTests();
  reported = [];
  queue = makeQueue();
});
afterEach(() => bridge.uninstall());

describe("addFiles", () => {
  it("adds media files, counts the skipped ones and adds nothing twice", async () => {
    await queue.addFiles(["/v/a.mp4", "/v/notes.txt", "/v/b.MOV", "/v/c.docx"]);
    expect(queue.getState().items.map((i) => [i.name, i.from, i.kind, i.state])).toEqual([
      ["a.mp4", "mp4", "video", "ready"],
      ["b.MOV", "mov", "video", "ready"],
    ]);
    expect(queue.getState().skippedNotice).toContain("2 files were skipped");
    await queue.addFiles(["/v/a.mp4", "/v/b.MOV"]);
    expect(queue.getState().items).toHaveLength(2);
    expect(queue.getState().skippedNotice).toBe("");
    await queue.addFiles(["/v/d.wav", "/v/d.wav"]);
    const ids = queue.getState().items.map((i) => i.id);
    expect(new Set(ids).size).toBe(4);
  });

  it("lets the probe make a film saved as .ogg a video", async () => {
    queue.engineReady();
    const adding = queue.addFiles(["/v/film.ogg", "/v/song.ogg"]);
    for (const streams of [[{ codec_type: "video", codec_name: "theora" }, { codec_type: "audio", codec_name: "vorbis" }], [{ codec_type: "audio", codec_name: "vorbis" }]]) {
      (await nextRun("ffprobe")).resolve({ ...ok, stdout: JSON.stringify({ format: { duration: "1" }, streams }) });
    }
    await adding;
    expect(queue.getState().items.map((i) => [i.name, i.kind])).toEqual([["film.ogg", "video"], ["song.ogg", "audio"]]);
  });

  it("takes only regular files and says why the others are skipped", async () => {
    const asked: unknown[] = [];
    bridge.auto.set("path_kinds", (args) => {
      asked.push(args.paths);
      return (args.paths as string[]).map((path) => (/pipe|dev|folder/.test(path) ? "other" : "file"));
    });
    await queue.addFiles(["/v/a.mp4", "/v/pipe.mp4", "/v/notes.txt", "/v/folder.mkv", "/v/b.mp3"]);
    // the extension decides first: only files that could be media are looked at
    expect(asked).toEqual([["/v/a.mp4", "/v/pipe.mp4", "/v/folder.mkv", "/v/b.mp3"]]);
    expect(queue.getState().items.map((i) => i.name)).toEqual(["a.mp4", "b.mp3"]);
    expect(queue.getState().skippedNotice).toBe(
      "1 file was skipped: it isn't a video, audio or image file Vantorel can read. " +
        "2 items were skipped: they are folders, pipes or devices, not files.",
    );
    await queue.addFiles(["/v/dev.wav"]);
    expect(queue.getState().skippedNotice).toBe("1 item was skipped: it is a folder, a pipe or a device, not a file.");
  });

  it("probes files added before the engine was ready once it is", async () => {
    await queue.addFiles(["/v/a.mp4"]);
    expect(bridge.calls).toHaveLength(0);
    bridge.auto.set("run_ffmpeg", (args) => ((args.args as string[]).includes("-c:v") ? { ...ok, code: 1 } : probeAnswer(5000)));
    queue.engineReady();
    await new Promise((r) => setTimeout(r, 10));
    expect(item(queue.getState().items[0].id).probe?.size).toBe(5000);
  });
});

describe("the run", () => {
  beforeEach(async () => {
    // The engine is ready and the encoder detection finds nothing.
    bridge.auto.set("run_ffmpeg", () => ({ ...ok, code: 1 }));
    queue.engineReady();
    await new Promise((r) => setTimeout(r, 0));
    bridge.auto.delete("run_ffmpeg");
  });

  async function addProbed(paths: string[]) {
    const adding = queue.addFiles(paths);
    for (let i = 0; i < paths.length; i++) (await nextRun("ffprobe")).resolve(probeAnswer(1000));
    await adding;
    return queue.getState().items.slice(-paths.length).map((i) => i.id);
  }

  it("converts one file after another with progress, free names and reports", async () => {
    const [a, b] = await addProbed(["/v/a.mp4", "/v/b.mkv"]);
    const run = queue.startQueue();
    expect(queue.getState().converting).toBe(true);

    const nameA = await bridge.next("unique_path");
    // The source goes with the name: one that is gone is refused, and its own path never handed out.
    expect(nameA.args).toEqual({ dir: "/v", base: "a", ext: "mp4", source: "/v/a.mp4" });
    nameA.resolve("/v/a (1).mp4");
    const convA = await nextRun("ffmpeg");
    expect(convA.args.job).toBe(a);
    expect(queue.getState().queueProgress).toEqual({ index: 1, total: 2 });
    bridge.emit("ffmpeg-line", { job: a, line: "out_time_us=5000000" });
    expect(item(a).pct).toBe(50);
    convA.resolve(ok);
    (await nextRun("ffprobe")).resolve(probeAnswer(777));

    (await bridge.next("unique_path")).resolve("/v/b.mp4");
    (await nextRun("ffmpeg")).resolve(ok);
    (await nextRun("ffprobe")).resolve(probeAnswer(888));
    await run;

    expect([item(a).state, item(a).output, item(a).outSize]).toEqual(["done", "/v/a (1).mp4", 777]);
    expect([item(b).state, item(b).outSize]).toEqual(["done", 888]);
    expect(queue.getState().converting).toBe(false);
    expect(reported).toEqual([
      ["completed", a, "mp4", null],
      ["completed", b, "mp4", null],
    ]);
  });

  it("asks for a name that fits the file system also with a counter, and keeps the name written", async () => {
    const stem = "ü".repeat(125); // 250 bytes: with ".mp4" and a " (1)" it would not fit
    const [a] = await addProbed([`/v/${stem}.mp4`]);
    const run = queue.startQueue();
    const naming = await bridge.next("unique_path");
    const base = String(naming.args.base);
    expect(new TextEncoder().encode(`${base} (9999).mp4`).length).toBeLessThanOrEqual(255);
    expect(stem.startsWith(base)).toBe(true);
    naming.resolve(`/v/${base} (1).mp4`);
    (await nextRun("ffmpeg")).resolve(ok);
    (await nextRun("ffprobe")).resolve(probeAnswer(10));
    await run;
    expect(item(a)).toMatchObject({ state: "done", output: `/v/${base} (1).mp4` });
  });

  it("a failed item is reported with the engine's last line, its output discarded, and the next runs", async () => {
    const [a, b] = await addProbed(["/v/bad.mp4", "/v/good.mp4"]);
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve("/v/bad (1).mp4");
    (await nextRun("ffmpeg")).resolve({ code: 1, cancelled: false, stdout: "", stderr_tail: "x\n/v/bad.mp4: Invalid data found when processing input\n" });
    const discard = await bridge.next("discard_output");
    expect(discard.args.path).toBe("/v/bad (1).mp4");
    discard.resolve(null);
    (await bridge.next("unique_path")).resolve("/v/good (1).mp4");
    (await nextRun("ffmpeg")).resolve(ok);
    (await nextRun("ffprobe")).resolve(probeAnswer(10));
    await run;
    expect(item(a)).toMatchObject({ state: "failed", pct: 0, error: "/v/bad.mp4: Invalid data found when processing input" });
    expect(item(b).state).toBe("done");
    expect(reported[0]).toEqual(["failed", a, "/v/bad.mp4: Invalid data found when processing input", "/v/bad (1).mp4"]);

    // Run again: the error is removed when it starts.
    const again = queue.startQueue();
    await bridge.next("unique_path");
    expect(item(a).state).toBe("running");
    expect("error" in item(a)).toBe(false);
    queue.stopQueue();
    void again;
  });

  it("a partial output that could not be removed is named on the failed item until it runs again", async () => {
    const [a] = await addProbed(["/v/cut.mp4"]);
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve("/v/cut (1).mp4");
    (await nextRun("ffmpeg")).resolve({ code: 1, cancelled: false, stdout: "", stderr_tail: "/v/cut.mp4: Input/output error\n" });
    // The back end answers the path when the file stayed (its folder became unreadable).
    (await bridge.next("discard_output")).resolve("/v/cut (1).mp4");
    await run;
    expect(item(a)).toMatchObject({ state: "failed", error: "/v/cut.mp4: Input/output error", leftover: "/v/cut (1).mp4" });

    const again = queue.startQueue();
    await bridge.next("unique_path");
    expect("leftover" in item(a)).toBe(false);
    queue.stopQueue();
    void again;
  });

  it("Stop during a conversion cancels it, discards its output and leaves the rest ready", async () => {
    const [a, b, c] = await addProbed(["/v/1.mp4", "/v/2.mp4", "/v/3.mp4"]);
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve("/v/1 (1).mp4");
    const conv = await nextRun("ffmpeg");
    queue.stopQueue();
    const cancel = await bridge.next("cancel_ffmpeg");
    expect(cancel.args).toEqual({ job: a });
    cancel.resolve(null);
    conv.resolve({ code: null, cancelled: true, stdout: "", stderr_tail: "" });
    const discard = await bridge.next("discard_output");
    expect(discard.args.path).toBe("/v/1 (1).mp4");
    discard.resolve(null);
    await run;
    expect([item(a).state, item(b).state, item(c).state]).toEqual(["stopped", "ready", "ready"]);
    expect(queue.pendingItems().map((i) => i.id)).toEqual([a, b, c]);
    expect(reported).toEqual([]);
  });

  it("Stop while an item is being named stops it: no engine run, its name discarded", async () => {
    const [a, b] = await addProbed(["/v/1.mp4", "/v/2.mp4"]);
    const run = queue.startQueue();
    const naming = await bridge.next("unique_path");
    queue.stopQueue();
    naming.resolve("/v/1 (1).mp4");
    const discard = await bridge.next("discard_output");
    expect(discard.args).toEqual({ path: "/v/1 (1).mp4" });
    discard.resolve(null);
    await run;
    expect([item(a).state, item(b).state]).toEqual(["stopped", "ready"]);
    // Before the engine runs there is nothing for the back end to cancel.
    expect(bridge.calls.filter((c) => c.cmd === "run_ffmpeg" && c.args.program === "ffmpeg")).toHaveLength(0);
    expect(bridge.calls.filter((c) => c.cmd === "cancel_ffmpeg")).toHaveLength(0);
    expect(queue.getState().converting).toBe(false);
  });

  it("Stop during the run's own probe of an unprobed item cancels the probe and stops it before it is named", async () => {
    // the intake's sequence is held up by a file that was removed from the list,
    // so the run reaches the next file before its intake probe has started
    const adding = queue.addFiles(["/v/removed.mp4", "/v/slow.mp4"]);
    const intakeProbe = await nextRun("ffprobe"); // left unanswered for now
    const [removed, id] = queue.getState().items.map((i) => i.id);
    queue.setItems((items) => items.filter((i) => i.id !== removed));
    const run = queue.startQueue();
    const runProbe = await nextRun("ffprobe");
    expect((runProbe.args.args as string[]).at(-1)).toBe("/v/slow.mp4");
    queue.stopQueue();
    // the probe may never answer by itself (a pipe nobody writes to): Stop ends it
    const cancel = await bridge.next("cancel_ffmpeg");
    expect(cancel.args).toEqual({ job: runProbe.args.job });
    expect(runProbe.args.job).not.toBe(intakeProbe.args.job);
    cancel.resolve(null);
    runProbe.resolve({ code: null, cancelled: true, stdout: "", stderr_tail: "" });
    await run;
    expect(item(id).state).toBe("stopped");
    expect(bridge.calls.filter((c) => c.cmd === "unique_path")).toHaveLength(0);
    intakeProbe.resolve(probeAnswer(3));
    (await nextRun("ffprobe")).resolve(probeAnswer(4));
    await adding;
    expect(item(id).probe?.size).toBe(4);
  });

  it("Stop while the run waits for the intake's probe stops the item without a second probe", async () => {
    const adding = queue.addFiles(["/v/slow.mp4"]);
    const intakeProbe = await nextRun("ffprobe"); // a pipe nobody writes to, say
    const [id] = queue.getState().items.map((i) => i.id);
    const run = queue.startQueue();
    await new Promise((r) => setTimeout(r, 0));
    queue.stopQueue();
    await run;
    expect([item(id).state, queue.getState().converting]).toEqual(["stopped", false]);
    // nothing else was asked of the engine: no second probe, no cancel of the intake's, no name
    expect(bridge.calls.map((c) => c.cmd)).toEqual([]);
    intakeProbe.resolve(probeAnswer(3));
    await adding;
    expect(item(id).probe?.size).toBe(3);
  });

  it("a run that exits 0 with an output nothing can read fails, and the output goes", async () => {
    const [a, b] = await addProbed(["/v/1.mp4", "/v/2.mp4"]);
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve("/v/1 (1).mp4");
    (await nextRun("ffmpeg")).resolve(ok);
    (await nextRun("ffprobe")).resolve({ ...ok, code: 1 });
    const discard = await bridge.next("discard_output");
    expect(discard.args).toEqual({ path: "/v/1 (1).mp4" });
    discard.resolve(null);
    (await bridge.next("unique_path")).resolve("/v/2 (1).mp4");
    (await nextRun("ffmpeg")).resolve(ok);
    (await nextRun("ffprobe")).resolve(probeAnswer(7));
    await run;
    expect([item(a).state, item(a).error, item(b).state]).toEqual([
      "failed",
      "ffmpeg exited with code 0 but its output cannot be read",
      "done",
    ]);
  });

  it("an output clearly shorter than the source fails, and the output goes; rounding does not", async () => {
    const [a, b] = await addProbed(["/v/cut.mp4", "/v/whole.mp4"]);
    const run = queue.startQueue();
    const answerOfLength = (duration: string) => ({
      ...ok,
      stdout: JSON.stringify({ format: { duration, size: "7", bit_rate: "800000" }, streams: [{ codec_type: "video", codec_name: "h264" }] }),
    });
    (await bridge.next("unique_path")).resolve("/v/cut (1).mp4");
    (await nextRun("ffmpeg")).resolve(ok);
    (await nextRun("ffprobe")).resolve(answerOfLength("6.500000"));
    const discard = await bridge.next("discard_output");
    expect(discard.args).toEqual({ path: "/v/cut (1).mp4" });
    discard.resolve(null);
    (await bridge.next("unique_path")).resolve("/v/whole (1).mp4");
    (await nextRun("ffmpeg")).resolve(ok);
    (await nextRun("ffprobe")).resolve(answerOfLength("9.680000"));
    await run;
    expect([item(a).state, item(a).error, item(b).state]).toEqual([
      "failed",
      "Only 6.5 s of 10.0 s could be converted: the file may be cut short or damaged.",
      "done",
    ]);
  });

  // The run's own last report (its length) and the written size stand for a
  // probe of the output: they decide done, short or unreadable, and ffprobe is
  // not asked about the output at all.
  it("a run that tells its length and size needs no probe of its output", async () => {
    const ids = await addProbed(["/v/whole.mp4", "/v/cut.mp4", "/v/empty.mp4"]);
    const runs: Array<[string, number]> = [
      ["out_time_us=9960000", 5000],
      ["out_time_us=6500000", 3000],
      ["out_time_us=N/A", 0],
    ];
    const run = queue.startQueue();
    const discarded: unknown[] = [];
    bridge.auto.set("discard_output", (args) => void discarded.push(args.path));
    for (const [index, [time, size]] of runs.entries()) {
      (await bridge.next("unique_path")).resolve(`/v/${index} (1).mp4`);
      const conversion = await bridge.next("run_ffmpeg");
      expect(conversion.args.program).toBe("ffmpeg");
      for (const line of [time, "progress=end"]) bridge.emit("ffmpeg-line", { job: ids[index], line });
      conversion.resolve({ ...ok, output_size: size });
    }
    await run;
    expect(bridge.calls.filter((call) => call.cmd === "run_ffmpeg")).toEqual([]);
    expect(ids.map((id) => [item(id).state, item(id).outSize ?? item(id).error])).toEqual([
      ["done", 5000],
      ["failed", "Only 6.5 s of 10.0 s could be converted: the file may be cut short or damaged."],
      ["failed", "ffmpeg exited with code 0 but its output cannot be read"],
    ]);
    expect(discarded).toEqual(["/v/1 (1).mp4", "/v/2 (1).mp4"]);
  });

  // Two files queued and started; the first one's engine has written its last
  // progress and waits to be answered. `told` holds each state pair the list hears.
  async function firstOfTwoAtItsEnd() {
    const [a, b] = await addProbed(["/v/a.mp4", "/v/b.mp4"]);
    const told: string[] = [];
    const unsubscribe = queue.subscribe(() => told.push(`${item(a).state} ${item(b).state}`));
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve("/v/a (1).mp4");
    const conversionA = await nextRun("ffmpeg");
    for (const line of ["out_time_us=10000000", "progress=end"]) bridge.emit("ffmpeg-line", { job: a, line });
    return { a, b, told, unsubscribe, run, conversionA };
  }

  // Between two files the list is told nothing until the next engine has been
  // asked for: drawing a long list would otherwise stand between every two runs.
  it("asks for the next file's engine before the list is told that the last one is done", async () => {
    const { told, unsubscribe, run, conversionA } = await firstOfTwoAtItsEnd();
    // what the list has been told when the next engine is asked for
    let toldAtAsk: string[] | null = null;
    bridge.auto.set("run_ffmpeg", (args) => {
      toldAtAsk = [...told];
      for (const line of ["out_time_us=10000000", "progress=end"]) setTimeout(() => bridge.emit("ffmpeg-line", { job: args.job, line }));
      return new Promise((resolve) => setTimeout(() => resolve({ ...ok, output_size: 6000 }), 5));
    });
    told.length = 0;
    conversionA.resolve({ ...ok, output_size: 5000 });
    (await bridge.next("unique_path")).resolve("/v/b (1).mp4");
    await run;
    unsubscribe();
    // nothing of the change was told before the ask; right after it, the change as one
    expect([toldAtAsk, told[0], told.at(-1)]).toEqual([[], "done running", "done done"]);
  });

  it("a next file whose name or probe is slow to come does not keep the last one from being shown done", async () => {
    vi.useFakeTimers();
    try {
      const { a, b, told, unsubscribe, run, conversionA } = await firstOfTwoAtItsEnd();
      told.length = 0;
      conversionA.resolve({ ...ok, output_size: 5000 });
      const nameB = await bridge.next("unique_path");
      expect(told).toEqual([]);
      await vi.advanceTimersByTimeAsync(quietLimitMs);
      expect(told).toEqual(["done running"]);
      nameB.resolve("/v/b (1).mp4");
      const conversionB = await nextRun("ffmpeg");
      for (const line of ["out_time_us=10000000", "progress=end"]) bridge.emit("ffmpeg-line", { job: b, line });
      conversionB.resolve({ ...ok, output_size: 6000 });
      await run;
      unsubscribe();
      expect([item(a).state, item(b).state]).toEqual(["done", "done"]);
    } finally {
      vi.useRealTimers();
    }
  });

  // The length an output is held to is that of the streams it holds, from where the file starts.
  it.each([
    ["a GIF of a clip whose sound runs on holds the picture's length", "gif", { duration: "6.000000" },
      [{ codec_type: "video", codec_name: "h264", duration: "3.000000" }, { codec_type: "audio", codec_name: "aac", duration: "6.000000" }],
      "out_time_us=2930000", null],
    ["a file whose streams start at 2 s (an empty edit) lasts its duration less that start", "mp4", { duration: "8.000000", start_time: "2.000000" },
      [{ codec_type: "video", codec_name: "h264", duration: "6.000000" }, { codec_type: "audio", codec_name: "aac", duration: "6.000000" }],
      "out_time_us=5880000", null],
    ["that file cut short at 4 s still fails", "mp4", { duration: "8.000000", start_time: "2.000000" },
      [{ codec_type: "video", codec_name: "h264" }, { codec_type: "audio", codec_name: "aac" }],
      "out_time_us=4000000", "Only 4.0 s of 6.0 s could be converted: the file may be cut short or damaged."],
  ])("%s", async (_, target, format, streams, lastTime, error) => {
    queue = makeQueue({ ...defaultSettings, formats: { ...defaultSettings.formats, video: target } });
    queue.engineReady();
    const adding = queue.addFiles(["/v/clip.mp4"]);
    (await nextRun("ffprobe")).resolve({ ...ok, stdout: JSON.stringify({ format: { ...format, size: "9000" }, streams }) });
    await adding;
    const [id] = queue.getState().items.map((i) => i.id);
    bridge.auto.set("discard_output", () => null);
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve(`/v/clip (1).${target}`);
    const conversion = await nextRun("ffmpeg");
    for (const line of [lastTime, "progress=end"]) bridge.emit("ffmpeg-line", { job: id, line });
    conversion.resolve({ ...ok, output_size: 5000 });
    await run;
    expect([item(id).state, item(id).error]).toEqual(error === null ? ["done", undefined] : ["failed", error]);
  });

  // A photo's date, camera and place are written into the picture after the engine's run.
  it.each([
    ["carried over, and the size shown is the file's afterwards", true, { copied: true, size: 5400 }, ["done", 5400]],
    ["not asked for with the setting off", false, null, ["done", 5000]],
    ["a failed write fails the file, whose output goes", true, "could not write the photo's metadata: No space left on device",
      ["failed", "could not write the photo's metadata: No space left on device"]],
  ])("photo metadata: %s", async (_, keepMetadata, answer, [state, shown]) => {
    queue = makeQueue({ ...defaultSettings, mode: "advanced", keepMetadata, image: { ...defaultSettings.image, format: "jpg" } });
    queue.engineReady();
    const adding = queue.addFiles(["/v/IMG_0001.png"]);
    (await nextRun("ffprobe")).resolve(probeAnswer(9000));
    await adding;
    const [id] = queue.getState().items.map((i) => i.id);
    const discarded: unknown[] = [];
    bridge.auto.set("discard_output", (args) => void discarded.push(args.path));
    const copies: unknown[] = [];
    bridge.auto.set("copy_metadata", (args) => {
      copies.push(args);
      if (typeof answer === "string") throw answer;
      return answer;
    });
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve("/v/IMG_0001.jpg");
    (await nextRun("ffmpeg")).resolve({ ...ok, output_size: 5000 });
    await run;
    expect([item(id).state, item(id).outSize ?? item(id).error]).toEqual([state, shown]);
    expect(copies).toEqual(keepMetadata ? [{ source: "/v/IMG_0001.png", output: "/v/IMG_0001.jpg" }] : []);
    expect(discarded).toEqual(state === "failed" ? ["/v/IMG_0001.jpg"] : []);
  });

  it("a progress moment that ffmpeg reports twice updates the list once", async () => {
    const [a] = await addProbed(["/v/a.mp4"]);
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve("/v/a (1).mp4");
    const conversion = await nextRun("ffmpeg");
    let updates = 0;
    const unsubscribe = queue.subscribe(() => void (updates += 1));
    for (const line of ["out_time_us=5000000", "out_time_ms=5000000", "speed=1x", "out_time_us=6000000", "out_time_ms=6000000"])
      bridge.emit("ffmpeg-line", { job: a, line });
    unsubscribe();
    expect([updates, item(a).pct]).toEqual([2, 60]);
    conversion.resolve(ok);
    (await nextRun("ffprobe")).resolve(probeAnswer(1));
    await run;
  });

  it("Convert pressed while a file's intake probe is out uses that answer: each file is probed once, each output once", async () => {
    const adding = queue.addFiles(["/v/1.mp4", "/v/2.mp4"]);
    const intakeOfFirst = await nextRun("ffprobe"); // still out when Convert is pressed
    const probed: string[] = [(intakeOfFirst.args.args as string[]).at(-1)!];
    bridge.auto.set("unique_path", (args) => `${args.dir}/${args.base} (1).${args.ext}`);
    bridge.auto.set("run_ffmpeg", (args) => {
      const list = args.args as string[];
      if (args.program === "ffprobe") {
        probed.push(list.at(-1)!);
        return probeAnswer(1000);
      }
      return ok;
    });
    const run = queue.startQueue();
    await new Promise((r) => setTimeout(r, 0));
    const [a, b] = queue.getState().items.map((i) => i.id);
    expect([item(a).state, bridge.calls.length]).toEqual(["running", 0]);
    // the intake's answer (10 s) arrives: the first file's conversion starts with it
    bridge.auto.delete("run_ffmpeg");
    intakeOfFirst.resolve(probeAnswer(1000));
    let conversion: PendingCall;
    for (;;) {
      const call = await bridge.next("run_ffmpeg");
      if (call.args.program === "ffmpeg") {
        conversion = call;
        break;
      }
      probed.push((call.args.args as string[]).at(-1)!);
      call.resolve(probeAnswer(1000));
    }
    expect(conversion.args.job).toBe(a);
    bridge.emit("ffmpeg-line", { job: a, line: "out_time_us=2500000" });
    expect(item(a).pct).toBe(25);
    bridge.auto.set("run_ffmpeg", (args) => {
      if (args.program === "ffprobe") probed.push((args.args as string[]).at(-1)!);
      return args.program === "ffprobe" ? probeAnswer(1000) : ok;
    });
    conversion.resolve(ok);
    await adding;
    await run;
    expect([item(a).state, item(b).state]).toEqual(["done", "done"]);
    expect(probed.sort()).toEqual(["/v/1 (1).mp4", "/v/1.mp4", "/v/2 (1).mp4", "/v/2.mp4"]);
  });

  // A run over probed files whose first conversion has ended without telling
  // its output's length and size, up to the probe of that output.
  async function runUntilFirstOutputProbe(paths: string[]) {
    const ids = await addProbed(paths);
    bridge.auto.set("unique_path", (args) => `${args.dir}/${args.base} (1).${args.ext}`);
    const run = queue.startQueue();
    (await nextRun("ffmpeg")).resolve(ok);
    const outputOfFirst = await nextRun("ffprobe");
    return { ids, run, outputOfFirst };
  }

  it("the next file starts only once the last output is probed; files finish in list order", async () => {
    const {
      ids: [a, b, c],
      run,
      outputOfFirst: outputOfA,
    } = await runUntilFirstOutputProbe(["/v/1.mp4", "/v/2.mp4", "/v/3.mp4"]);
    // no second conversion asked for while the first output's probe is out
    await new Promise((r) => setTimeout(r, 0));
    expect(bridge.calls.filter((call) => call.cmd === "run_ffmpeg" || call.cmd === "unique_path")).toHaveLength(0);
    expect([item(a).state, item(b).state]).toEqual(["running", "ready"]);
    outputOfA.resolve(probeAnswer(10));
    const conversionB = await nextRun("ffmpeg");
    expect(conversionB.args.job).toBe(b);
    expect([item(a).state, item(a).outSize, item(b).state, queue.getState().queueProgress]).toEqual(["done", 10, "running", { index: 2, total: 3 }]);
    conversionB.resolve(ok);
    (await nextRun("ffprobe")).resolve(probeAnswer(20));
    (await nextRun("ffmpeg")).resolve(ok);
    const outputOfC = await nextRun("ffprobe");
    await new Promise((r) => setTimeout(r, 0));
    // the run lasts until its last file is done
    expect([queue.getState().converting, item(b).outSize, item(c).state]).toEqual([true, 20, "running"]);
    outputOfC.resolve(probeAnswer(30));
    await run;
    expect([item(c).state, queue.getState().converting]).toEqual(["done", false]);
    expect(reported.map((r) => r[1])).toEqual([a, b, c]);
  });

  it("a file that fails after a done file is shown failed, and each is reported once", async () => {
    bridge.auto.set("discard_output", () => null);
    const {
      ids: [a, b],
      run,
      outputOfFirst: outputOfA,
    } = await runUntilFirstOutputProbe(["/v/1.mp4", "/v/2.mp4"]);
    outputOfA.resolve(probeAnswer(10));
    (await nextRun("ffmpeg")).resolve({ code: 1, cancelled: false, stdout: "", stderr_tail: "Invalid argument" });
    await run;
    expect([item(a).state, item(b).state, item(b).error]).toEqual(["done", "failed", "Invalid argument"]);
    expect(reported.map((r) => [r[0], r[1]])).toEqual([["completed", a], ["failed", b]]);
  });

  it("Stop while the last output is probed lets that file finish and starts no other", async () => {
    const {
      ids: [a, b, c],
      run,
      outputOfFirst: outputOfA,
    } = await runUntilFirstOutputProbe(["/v/1.mp4", "/v/2.mp4", "/v/3.mp4"]);
    queue.stopQueue();
    outputOfA.resolve(probeAnswer(10));
    await run;
    expect([item(a).state, item(b).state, item(c).state]).toEqual(["done", "ready", "ready"]);
    // nothing to cancel, and no other file asked for
    expect(bridge.calls.filter((call) => ["cancel_ffmpeg", "run_ffmpeg"].includes(call.cmd))).toHaveLength(0);
  });

  it("files dropped during a run are listed and probed but wait for the next run", async () => {
    const [a] = await addProbed(["/v/1.mp4"]);
    const run = queue.startQueue();
    (await bridge.next("unique_path")).resolve("/v/1 (1).mp4");
    const conv = await nextRun("ffmpeg");
    const adding = queue.addFiles(["/v/late.mp4"]);
    (await nextRun("ffprobe")).resolve(probeAnswer(9));
    await adding;
    conv.resolve(ok);
    (await nextRun("ffprobe")).resolve(probeAnswer(4));
    await run;
    const late = queue.getState().items[1];
    expect([item(a).state, late.state, late.probe?.size]).toEqual(["done", "ready", 9]);
    expect(queue.pendingItems().map((i) => i.id)).toEqual([late.id]);
  });

  describe("a file that never answers its probe (a share that stopped responding)", () => {
    beforeEach(() => {
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    });
    afterEach(() => {
      vi.useRealTimers();
    });

    it("is failed at the probe's limit, its probe ended, and the next file is probed", async () => {
      const adding = queue.addFiles(["/v/stalled.mp4", "/v/next.mp4"]);
      const stalled = await nextRun("ffprobe");
      const [first, second] = queue.getState().items.map((i) => i.id);
      await vi.advanceTimersByTimeAsync(probeLimitMs);
      const cancel = await bridge.next("cancel_ffmpeg");
      expect(cancel.args).toEqual({ job: stalled.args.job });
      cancel.resolve(null);
      expect([item(first).state, item(first).error]).toEqual([
        "failed",
        "This file could not be read within 30 seconds: its disk or network share may have stopped responding.",
      ]);
      (await nextRun("ffprobe")).resolve(probeAnswer(5));
      await adding;
      expect(item(second).probe?.size).toBe(5);
      stalled.resolve({ code: null, cancelled: true, stdout: "", stderr_tail: "" });
    });

    it("fails a run that waits on it at the limit, and the run goes on with the next file", async () => {
      const adding = queue.addFiles(["/v/stalled.mp4", "/v/next.mp4"]);
      const stalled = await nextRun("ffprobe");
      const [first, second] = queue.getState().items.map((i) => i.id);
      const run = queue.startQueue();
      await vi.advanceTimersByTimeAsync(0);
      expect(item(first).state).toBe("running");
      await vi.advanceTimersByTimeAsync(probeLimitMs);
      (await bridge.next("cancel_ffmpeg")).resolve(null);
      stalled.resolve({ code: null, cancelled: true, stdout: "", stderr_tail: "" });
      // the intake goes on with the second file, and the run with it
      (await nextRun("ffprobe")).resolve(probeAnswer(5));
      (await bridge.next("unique_path")).resolve("/v/next (1).mp4");
      (await nextRun("ffmpeg")).resolve({ ...ok, output_size: 10 });
      (await nextRun("ffprobe")).resolve(probeAnswer(10));
      await run;
      await adding;
      expect(item(first).state).toBe("failed");
      expect(item(first).error).toMatch(/^This file could not be read within 30 seconds/);
      expect(item(second).state).toBe("done");

      // Convert again: the run probes it itself, with the same limit, and Stop ends that probe at once.
      const again = queue.startQueue();
      const own = await nextRun("ffprobe");
      queue.stopQueue();
      expect((await bridge.next("cancel_ffmpeg")).args).toEqual({ job: own.args.job });
      own.resolve({ code: null, cancelled: true, stdout: "", stderr_tail: "" });
      await again;
      expect(item(first).state).toBe("stopped");
    });
  });

  it("does nothing with nothing pending", async () => {
    await queue.startQueue();
    expect(queue.getState().converting).toBe(false);
    expect(bridge.calls).toHaveLength(0);
  });
});

describe("the list kept for a page loaded again", () => {
  it("keeps all but ids and progress, a running item as stopped, and restores it with the notice", async () => {
    await queue.addFiles(["/v/a.mp4", "/v/b.mkv", "/v/c.mov", "/v/d.mp3"]);
    const [a, b, c] = queue.getState().items.map((i) => i.id);
    queue.updateItem(a, { state: "done", pct: 100, output: "/v/a (1).mp4", outSize: 1234 });
    queue.updateItem(b, { state: "running", pct: 42 });
    queue.updateItem(c, { state: "failed", error: "Invalid argument" });
    const kept = JSON.parse(JSON.stringify(queue.getState().items.map(keptFormOf)));
    expect(kept.map((k: QueueItem) => [k.path, k.state])).toEqual([
      ["/v/a.mp4", "done"],
      ["/v/b.mkv", "stopped"],
      ["/v/c.mov", "failed"],
      ["/v/d.mp3", "ready"],
    ]);
    expect(kept.every((k: object) => !("id" in k) && !("pct" in k))).toBe(true);

    const fresh = makeQueue();
    fresh.restore([...kept, { path: 5 }, null, { path: "/v/notes.txt", state: "done" }], "The list is back.");
    const restored = fresh.getState().items;
    expect(restored.map((i) => [i.name, i.state, i.output, i.outSize, i.error, i.pct])).toEqual([
      ["a.mp4", "done", "/v/a (1).mp4", 1234, undefined, 100],
      ["b.mkv", "stopped", undefined, undefined, undefined, 0],
      ["c.mov", "failed", undefined, undefined, "Invalid argument", 0],
      ["d.mp3", "ready", undefined, undefined, undefined, 0],
    ]);
    expect(new Set(restored.map((i) => i.id)).size).toBe(4);
    expect(fresh.getState().skippedNotice).toBe("The list is back.");
    expect(fresh.pendingItems().map((i) => i.name)).toEqual(["b.mkv", "c.mov", "d.mp3"]);
    expect(itemsFromKept("not a list")).toEqual([]);
  });
});
