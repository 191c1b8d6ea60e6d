// Files shaped like the ones people have, through the real window and Debian's
// ffmpeg: a phone clip stored sideways with an odd size, a song saved as .mp4
// with its cover, a film with two audio tracks and subtitles, a source whose
// 250-byte name leaves no room for " (compressed)", a phone photo with its
// EXIF turn, date, camera and place, and an MP3 with its cover.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { click, dropFiles, Keys, pageState, pressKeys } from "./lib/ui.mjs";
import { ffmpeg, PAGE_STATE, run, streamsOf, TEST_TIMEOUT, openMainWindow } from "./lib/real_media.mjs";

const bytes = (text) => Buffer.byteLength(text, "utf8");

describe("real files through the window", () => {
  let testEnv;
  let close;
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
      ({ app, close } = await openMainWindow(testEnv, "real_files"));
    },
    { timeout: 60_000 },
  );

  after(async () => {
    await close?.();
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

});

describe("a phone photo and a song with its cover through the window", () => {
  let testEnv;
  let close;
  let app;
  let work;
  let photo;
  let song;

  before(
    async () => {
      testEnv = makeTestEnv();
      work = join(testEnv.dirs.root, "phone");
      mkdirSync(work);
      photo = join(work, "IMG_0001.jpg");
      song = join(work, "song.mp3");
      // stored 900×600 as the sensor lies, shown 600×900 by its EXIF orientation 6
      await ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=900x600", "-frames:v", "1", photo]);
      const tagged = await run("exiftool", ["-q", "-overwrite_original", "-Orientation#=6", "-Make=Phone", "-Model=Phone 12",
        "-DateTimeOriginal=2024:07:14 10:20:30", "-GPSLatitude=48.8566", "-GPSLatitudeRef=N", "-GPSLongitude=2.3522", "-GPSLongitudeRef=E", photo]);
      assert.equal(tagged.code, 0, tagged.stderr);
      await ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=300x300", "-frames:v", "1", join(work, "front.jpg")]);
      await ffmpeg(["-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-i", join(work, "front.jpg"), "-map", "0", "-map", "1",
        "-c:a", "libmp3lame", "-c:v", "copy", "-disposition:v", "attached_pic", "-metadata", "title=A Song", song]);
      ({ app, close } = await openMainWindow(testEnv, "real_files_phone"));
    },
    { timeout: 60_000 },
  );

  after(async () => {
    await close?.();
    testEnv?.cleanup();
  });

  const waitState = (...args) => pageState(app, PAGE_STATE).wait(...args);
  const tags = async (file) => JSON.parse((await run("exiftool", ["-j", "-n", file])).stdout)[0];

  test("the photo comes out upright with its date, camera and place, the song with its cover", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "real-files-phone", async () => {
      await dropFiles(app, [photo, song]);
      // the rows name the sides a viewer sees
      const planned = await waitState((s) => s.rows.length === 2 && s.rows2.some(([label, value]) => label === "Picture" && value.includes("600×900")),
        "the photo's planned picture, upright");
      assert.ok(!planned.rows2.some(([, value]) => value.includes("900×600")), JSON.stringify(planned.rows2));
      await click(app.session, "//aside//div[@role='radiogroup' and @aria-labelledby=//*[normalize-space()='Images become']/@id]/button[normalize-space()='WebP']");
      await waitState((s) => s.fileName === "IMG_0001.webp", "the photo planned as WebP");

      await click(app.session, "//main//div[span[normalize-space()='Name'] and span[normalize-space()='Status']]");
      await pressKeys(app.session, [Keys.Control], Keys.Enter);
      await waitState((s) => s.rows.every((r) => r.done), "both rows to be done", 45_000);

      const picture = join(work, "IMG_0001.webp");
      const { streams } = await streamsOf(picture);
      assert.deepEqual([streams[0].width, streams[0].height], [600, 900]);
      const written = await tags(picture);
      assert.equal(written.DateTimeOriginal, "2024:07:14 10:20:30");
      assert.equal(written.Model, "Phone 12");
      assert.ok(Math.abs(written.GPSLatitude - 48.8566) < 0.001 && Math.abs(written.GPSLongitude - 2.3522) < 0.001, JSON.stringify(written));
      // the pixels stand upright, and the tag says so
      assert.equal(written.Orientation, 1);

      const [songOutput] = readdirSync(work).filter((n) => n.startsWith("song (") && n.endsWith(".mp3"));
      const sound = await streamsOf(join(work, songOutput));
      assert.deepEqual(sound.streams.map((s) => [s.codec_type, s.disposition?.attached_pic ?? 0]), [["audio", 0], ["video", 1]]);
      const songTags = await tags(join(work, songOutput));
      assert.equal(songTags.Title, "A Song");
      assert.ok(songTags.Picture, JSON.stringify(songTags));
      await app.screenshot("phone-done");
    }),
  );
});
