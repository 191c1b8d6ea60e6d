// The second round of files people have, through the real window and Debian's
// ffmpeg: an iPhone photo (HEIC) and a PSD as image editors save it, which
// FFmpeg cannot read and are refused before Convert; a VP9 sticker with
// transparency, a film saved as .ogg and 24-bit studio sound.
import assert from "node:assert/strict";
import { mkdirSync, readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { click, dropFiles, Keys, pageState, pressKeys } from "./lib/ui.mjs";
import { ffmpeg, PAGE_STATE, run, streamsOf, openMainWindow } from "./lib/real_media.mjs";

describe("more real files through the window", () => {
  let testEnv;
  let close;
  let app;
  let work;
  const media = {};

  before(
    async () => {
      testEnv = makeTestEnv();
      work = join(testEnv.dirs.root, "real files");
      mkdirSync(work);
      Object.assign(media, {
        iphone: join(work, "IMG_0420.HEIC"),
        layers: join(work, "poster layers.psd"),
        sticker: join(work, "party sticker.webm"),
        oggFilm: join(work, "home movie.ogg"),
        take: join(work, "studio take 24bit.wav"),
      });
      const picture = ["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=1"];
      const sound = (f) => ["-f", "lavfi", "-i", `sine=frequency=${f}:duration=1`];
      // an iPhone photo, a PSD as image editors save it (RLE), a VP9 sticker with transparency, a film saved as .ogg, 24-bit sound
      await ffmpeg(["-f", "lavfi", "-i", "testsrc2=size=320x240:rate=1", "-frames:v", "1", join(work, "photo.png")]);
      assert.equal((await run("heif-enc", ["-q", "50", "-o", media.iphone, join(work, "photo.png")])).code, 0);
      assert.equal((await run("convert", [join(work, "photo.png"), "-compress", "RLE", media.layers])).code, 0);
      await ffmpeg(["-f", "lavfi", "-i", "color=c=black@0.0:s=64x48:d=1,format=rgba", "-f", "lavfi", "-i", "color=c=blue:s=32x24:d=1",
        "-filter_complex", "[0][1]overlay=16:12:format=auto,format=yuva420p", "-c:v", "libvpx-vp9", "-pix_fmt", "yuva420p", "-auto-alt-ref", "0", "-t", "1", media.sticker]);
      await ffmpeg([...picture, ...sound(440), "-c:v", "libtheora", "-c:a", "libvorbis", "-shortest", "-f", "ogg", media.oggFilm]);
      await ffmpeg([...sound(440), "-ar", "96000", "-c:a", "pcm_s24le", media.take]);

      ({ app, close } = await openMainWindow(testEnv, "real_files_more"));
    },
    { timeout: 60_000 },
  );

  after(async () => {
    await close?.();
    testEnv?.cleanup();
  });

  const waitState = (...args) => pageState(app, PAGE_STATE).wait(...args);

  test("pictures FFmpeg cannot read are refused before Convert; a sticker, an .ogg film and 24-bit sound come out whole", { timeout: 150_000 }, () =>
    withScreenshotOnFailure(app, "real-files-second-round", async () => {
            const existing = new Set(readdirSync(work));
      await dropFiles(app, [media.iphone, media.layers, media.sticker, media.oggFilm, media.take]);
      const fresh = (s) => s.rows.filter((r) => /IMG_0420|poster layers|party sticker|home movie|studio take/.test(r.text));
      await waitState((s) => fresh(s).length === 5 && fresh(s).filter((r) => r.text.includes("Can't convert")).length === 2 &&
        fresh(s).filter((r) => /\d:\d\d/.test(r.text)).length === 3, "five probed rows, two of them refused", 45_000);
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
      await waitState((s) => fresh(s).filter((r) => r.done).length === 3, "three rows done", 90_000);
      const made = readdirSync(work).filter((n) => !existing.has(n));
      const output = (start, ext) => join(work, made.find((n) => n.startsWith(start) && n.endsWith(ext)));
      assert.equal(made.length, 3, made.join(", "));
      const sticker = (await streamsOf(output("party sticker", ".webm"))).streams;
      // the engine writes the layer's tag as ALPHA_MODE
      assert.deepEqual(sticker.map((st) => [st.codec_name, st.tags?.ALPHA_MODE ?? st.tags?.alpha_mode]), [["vp9", "1"]]);
      const film = (await streamsOf(output("home movie", ".webm"))).streams;
      assert.deepEqual(film.map((st) => st.codec_type), ["video", "audio"]);
      const take = (await streamsOf(output("studio take 24bit", ".wav"))).streams;
      assert.deepEqual(take.map((st) => st.codec_name), ["pcm_s24le"]);
      await app.screenshot("second-round-done");
    }),
  );
});
