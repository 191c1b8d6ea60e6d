// What the suites on how runs end share: media, a program per test, the
// list's rows, and a conversion caught midway.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { startDriverFor, startSession } from "./app.mjs";
import { makeTestEnv } from "./env.mjs";
import { descendantsNamed, killTree, processIdentity } from "./processes.mjs";
import { click } from "./ui.mjs";
import { waitFor } from "./webdriver.mjs";

export function run(program, args, timeoutMs = 60_000) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: timeoutMs, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      if (error && typeof error.code !== "number") reject(error);
      else resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

export async function makeClip(file, seconds, size, videoOptions = ["-q:v", "5"]) {
  const { code, stderr } = await run("ffmpeg", [
    "-nostdin", "-hide_banner", "-loglevel", "error", "-y",
    "-f", "lavfi", "-i", `testsrc2=duration=${seconds}:size=${size}:rate=25`,
    "-f", "lavfi", "-i", `sine=frequency=440:duration=${seconds}`,
    "-c:v", "mpeg4", ...videoOptions, "-c:a", "aac", "-shortest", file,
  ]);
  assert.equal(code, 0, `making ${file}: ${stderr}`);
}

// Each row's name, duration, status and error (its tooltip), as the list shows them.
export const ROWS = `
  return [...document.querySelectorAll('[role="option"]')].map((row) => {
    // the option is the row's line of cells; its tooltip sits on the row around it
    const cells = [...row.children];
    const text = (el) => (el ? el.textContent.replace(/\\s+/g, " ").trim() : null);
    const tooltip = (row.closest("[data-row]") ?? row).getAttribute("title");
    return { name: text(cells[0]), duration: text(cells[1]), status: text(cells[3]), error: tooltip };
  });
`;
// A done row shows the output's size where the status would be.
export const isDone = (row) => /^\S+ (KB|MB|GB)\b/.test(row?.status ?? "");
export const CONVERT = "//header/button[starts-with(normalize-space(), 'Convert')]";


// One environment with a work folder; every program launched in it is ended by pid at the end.
export function runsEnvironment(name) {
  const testEnv = makeTestEnv();
  const work = join(testEnv.dirs.root, name);
  mkdirSync(work);
  const cleanups = [];
  const rows = (app) => app.executeSync(ROWS);
  const waitRows = (app, check, what, timeoutMs = 30_000) =>
    waitFor(async () => {
      const current = await rows(app);
      return check(current) && current;
    }, { timeoutMs, what });
  const drop = async (app, paths) => {
    const answer = await app.invoke("plugin:test|drop", { paths });
    assert.equal(answer.ok, true, JSON.stringify(answer));
  };
  return {
    testEnv,
    work,
    cleanups,
    rows,
    waitRows,
    drop,
    // A program of its own for each test: several of them end it.
    async launch(label) {
      const driver = await startDriverFor(testEnv, label);
      const app = await startSession(driver, { name: label });
      cleanups.push(async () => {
        await app.stop();
        await driver.stop();
      });
      await waitFor(() => app.executeSync("return document.querySelector('header') !== null"), {
        timeoutMs: 20_000, what: "the main window",
      });
      return app;
    },
    // Starts converting `source` and answers the running ffmpeg's identity.
    async convertMidway(app, source) {
      await drop(app, [source]);
      await waitRows(app, (r) => r.length === 1 && r[0].duration !== "", "the probe of the clip");
      await click(app.session, CONVERT);
      await waitRows(app, (r) => /^[1-9]\d?%$/.test(r[0].status ?? ""), "the first percent");
      const [engine] = descendantsNamed(app.programs[0].pid, "ffmpeg");
      assert.ok(engine, "the conversion runs as the program's child");
      const identity = processIdentity(engine);
      cleanups.push(() => killTree(identity, { graceMs: 200 }));
      return identity;
    },
    async cleanup() {
      for (const step of cleanups.reverse()) await step();
      testEnv.cleanup();
    },
  };
}
