// Files shaped like the ones people have, through the real window and Debian's
// ffmpeg: a phone clip stored sideways with an odd size, a song saved as .mp4
// with its cover, a film with two audio tracks and subtitles, and a source
// whose 250-byte name leaves no room for " (compressed)".
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { click, dropFiles, Keys, pageState, pressKeys } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 60_000;

function run(program, args) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: 30_000, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      if (error && typeof error.code !== "number") reject(error);
      else resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

async function ffmpeg(args) {
  const { code, stderr } = await run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", ...args]);
  assert.equal(code, 0, stderr);
}

async function streamsOf(file) {
  const { stdout } = await run("ffprobe", ["-v", "error", "-print_format", "json", "-show_entries",
    "format=duration:stream=codec_type,codec_name,width,height:stream_disposition=attached_pic:stream_side_data_list:stream_tags=alpha_mode", file]);
  return JSON.parse(stdout || "{}");
}

// The file list's names and states, and what the result panel shows.
const PAGE_STATE = `
  const text = (el) => (el ? el.textContent.replace(/\\s+/g, " ").trim() : null);
  const rows = [...document.querySelectorAll('[role="option"]')].map((row) => ({
    text: text(row),
    done: row.querySelector('button[title="Show in folder"]') !== null,
  }));
  const panel = document.querySelector("main section");
  const name = panel ? panel.querySelector(".select-text") : null;
  const grid = panel ? panel.querySelector(".grid") : null;
  const cells = grid ? [...grid.children].map(text) : [];
  const pairs = [];
  for (let i = 0; i + 1 < cells.length; i += 2) pairs.push([cells[i], cells[i + 1]]);
  const alert = panel ? panel.querySelector(".text-bad") : null;
  return { main: document.querySelector("header") !== null, rows, fileName: text(name), fileTitle: name ? name.getAttribute("title") : null, rows2: pairs, alert: text(alert) };
`;

const bytes = (text) => Buffer.byteLength(text, "utf8");

describe("real files through the window", () => {
  let testEnv;
  let driver;
  let app;
  let work;
  const media = {};
  // with ".mp4", exactly 250 bytes, with two-byte and three-byte letters in it
  let longStem = "Sommerferien am Bodensee mit Oma und Opa – Tag 1, Strand ".repeat(3) + "ü".repeat(40);
  while (bytes(`${longStem}.mp4`) > 250) longStem = longStem.slice(0, -1);
  while (bytes(`${longStem}.mp4`) < 250) longStem += "x";

  before(
    async () => {
      testEnv = makeTestEnv();
      work = join(testEnv.dirs.root, "real files");
      mkdirSync(work);
      Object.assign(media, {
        phone: join(work, "phone clip.mp4"),
        song: join(work, "song with cover.mp4"),
        film: join(work, "film with tracks.mkv"),
        long: join(work, `${longStem}.mp4`),
        iphone: join(work, "IMG_0420.HEIC"),
        layers: join(work, "poster layers.psd"),
        sticker: join(work, "party sticker.webm"),
        oggFilm: join(work, "home movie.ogg"),
        take: join(work, "studio take 24bit.wav"),
      });
      assert.equal(bytes(`${longStem}.mp4`), 250);
      const picture = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1"];
      const sound = (f) => ["-f", "lavfi", "-i", `sine=frequency=${f}:duration=1`];
      writeFileSync(join(work, "a.srt"), "1\n00:00:00,100 --> 00:00:00,800\nHello\n");
      await ffmpeg([...picture, ...sound(440), "-vf", "scale=853:479,setsar=1,format=yuv444p", "-c:v", "libx264", "-preset", "ultrafast",
        "-c:a", "aac", "-shortest", join(work, "odd.mp4")]);
      await ffmpeg(["-i", join(work, "odd.mp4"), "-c", "copy", "-metadata:s:v:0", "rotate=90", media.phone]);
      await ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=500x500:rate=1:duration=1", "-frames:v", "1", join(work, "front.png")]);
      await ffmpeg([...sound(440), "-i", join(work, "front.png"), "-map", "0", "-map", "1", "-c:a", "aac", "-c:v", "mjpeg",
        "-disposition:v", "attached_pic", media.song]);
      await ffmpeg([...picture, ...sound(440), ...sound(660), "-i", join(work, "a.srt"), "-map", "0", "-map", "1", "-map", "2", "-map", "3",
        "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-c:s", "copy", "-t", "1", media.film]);
      await ffmpeg([...picture, ...sound(440), "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", media.long]);
      // an iPhone photo, a PSD as image editors save it (RLE), a VP9 sticker with transparency, a film saved as .ogg, 24-bit sound
      await ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1", join(work, "photo.png")]);
      assert.equal((await run("heif-enc", ["-q", "50", "-o", media.iphone, join(work, "photo.png")])).code, 0);
      assert.equal((await run("convert", [join(work, "photo.png"), "-compress", "RLE", media.layers])).code, 0);
      await ffmpeg(["-f", "lavfi", "-i", "color=c=black@0.0:s=64x48:d=1,format=rgba", "-f", "lavfi", "-i", "color=c=blue:s=32x24:d=1",
        "-filter_complex", "[0][1]overlay=16:12:format=auto,format=yuva420p", "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", "-t", "1", media.sticker]);
      await ffmpeg([...picture, ...sound(440), "-c:v", "libtheora", "-c:a", "libvorbis", "-shortest", "-f", "ogg", media.oggFilm]);
      await ffmpeg([...sound(440), "-ar", "96000", "-c:a", "pcm_s24le", media.take]);

      driver = await startDriverFor(testEnv, "real_files");
      app = await startSession(driver, { name: "real_files" });
      await waitFor(async () => (await app.executeSync(PAGE_STATE)).main, { timeoutMs: 15_000, what: "the main window" });
    },
    { timeout: 120_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    testEnv?.cleanup();
  });

  const waitState = (...args) => pageState(app, PAGE_STATE).wait(...args);

  test("compressing them keeps what a viewer sees, every track MKV holds, and a name that fits", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "real-files", async () => {
      await dropFiles(app, [media.long, media.phone, media.song, media.film]);
      await waitState((s) => s.rows.length === 4 && s.rows.every((r) => /\d:\d\d/.test(r.text)), "four probed rows");
      await click(app.session, "//aside//div[@role='radiogroup']/button[normalize-space()='Compress']");
      // the first file's planned name already fits
      const planned = await waitState((s) => s.fileName?.endsWith(" (compressed).mp4"), "the shortened planned name");
      assert.ok(bytes(planned.fileName) + bytes(" (9999)") <= 255, `${bytes(planned.fileName)} bytes: ${planned.fileName}`);

      await click(app.session, "//main//div[span[normalize-space()='Name'] and span[normalize-space()='Status']]");
      await pressKeys(app.session, [Keys.Control], Keys.Enter);
      const done = await waitState((s) => s.rows.every((r) => r.done), "all four rows to be done", 45_000);

      // the panel names the file written, and it is there
      assert.ok(existsSync(done.fileTitle), `${done.fileTitle} in ${readdirSync(work).join(", ")}`);
      assert.ok(done.fileTitle.endsWith(`/${done.fileName}`));
      assert.ok(bytes(done.fileName) <= 255);

      const outputs = readdirSync(work).filter((n) => n.includes(" (compressed)"));
      const output = (start) => join(work, outputs.find((n) => n.startsWith(start)));
      // the phone clip plays upright, in its own proportions
      const phone = (await streamsOf(output("phone clip"))).streams.find((s) => s.codec_type === "video");
      const turned = (phone.side_data_list ?? []).some((d) => Math.abs(Number(d.rotation)) === 90);
      const [w, h] = turned ? [phone.height, phone.width] : [phone.width, phone.height];
      assert.ok(h > w && Math.abs(w / h - 479 / 853) < 0.02, `${w}×${h}`);
      // the song is sound, without a one-frame picture track
      const song = await streamsOf(output("song with cover"));
      assert.deepEqual(song.streams.map((s) => s.codec_type), ["audio"]);
      // the film keeps both sound tracks and its subtitles
      const film = await streamsOf(output("film with tracks"));
      assert.deepEqual(film.streams.map((s) => s.codec_type), ["video", "audio", "audio", "subtitle"]);
      // and its rows said so
      await click(app.session, "(//div[@role='option'])[4]");
      const shown = await waitState((s) => s.fileName?.startsWith("film with tracks"), "the film's result");
      assert.deepEqual(shown.rows2.filter(([label]) => label === "Audio" || label === "Subtitles"), [
        ["Audio", "AAC, 128 kbps, 2 tracks"],
        ["Subtitles", "1 track kept"],
      ]);
      await app.screenshot("film-result");
    }),
  );

  test("pictures FFmpeg cannot read are refused before Convert; a sticker, an .ogg film and 24-bit sound come out whole", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "real-files-second-round", async () => {
      await click(app.session, "//aside//div[@role='radiogroup']/button[normalize-space()='Convert']");
      const before = new Set(readdirSync(work));
      await dropFiles(app, [media.iphone, media.layers, media.sticker, media.oggFilm, media.take]);
      const fresh = (s) => s.rows.filter((r) => /IMG_0420|poster layers|party sticker|home movie|studio take/.test(r.text));
      await waitState((s) => fresh(s).length === 5 && fresh(s).filter((r) => r.text.includes("Can't convert")).length === 2 &&
        fresh(s).filter((r) => /\d:\d\d/.test(r.text)).length === 3, "five probed rows, two of them refused");
      const rowOf = (name) => `//div[@role='option'][contains(normalize-space(), '${name}')]`;
      await click(app.session, rowOf("IMG_0420"));
      await waitState((s) => s.alert === "FFmpeg can't read HEIC pictures. Export the picture as JPEG or PNG first, then add that file.", "the HEIC photo's reason");
      await click(app.session, rowOf("poster layers"));
      await waitState((s) => s.alert === "FFmpeg can't read this compressed Photoshop picture. Save it as PNG, or as PSD without compression, first.", "the PSD's reason");
      // the film saved as .ogg is planned as a video: WebM for both videos, WAV for the sound
      await click(app.session, "//aside//div[@role='radiogroup']/button[normalize-space()='WebM']");
      await click(app.session, "//aside//div[@role='radiogroup']/button[normalize-space()='WAV']");
      await click(app.session, rowOf("studio take"));
      await waitState((s) => s.rows2.some(([label, value]) => label === "Audio" && value.startsWith("PCM (uncompressed), 24-bit")), "the 24-bit row");
      await click(app.session, rowOf("party sticker"));
      await waitState((s) => s.rows2.some(([label, value]) => label === "Video" && value.endsWith("transparency kept")), "the sticker's row");

      await click(app.session, "//main//div[span[normalize-space()='Name'] and span[normalize-space()='Status']]");
      await pressKeys(app.session, [Keys.Control], Keys.Enter);
      await waitState((s) => fresh(s).filter((r) => r.done).length === 3, "three rows done", 45_000);
      const made = readdirSync(work).filter((n) => !before.has(n));
      const output = (start, ext) => join(work, made.find((n) => n.startsWith(start) && n.endsWith(ext)));
      assert.equal(made.length, 3, made.join(", "));
      const sticker = (await streamsOf(output("party sticker", ".webm"))).streams;
      assert.deepEqual(sticker.map((st) => [st.codec_name, st.tags?.alpha_mode]), [["vp9", "1"]]);
      const film = (await streamsOf(output("home movie", ".webm"))).streams;
      assert.deepEqual(film.map((st) => st.codec_type), ["video", "audio"]);
      const take = (await streamsOf(output("studio take 24bit", ".wav"))).streams;
      assert.deepEqual(take.map((st) => st.codec_name), ["pcm_s24le"]);
      await app.screenshot("second-round-done");
    }),
  );
});
