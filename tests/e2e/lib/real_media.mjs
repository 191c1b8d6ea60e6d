// Helpers of the suites that run files shaped like people's through the real
// window: running the engine programs, reading what a file holds, and what the
// file list and the result panel show.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { startDriverFor, startSession } from "./app.mjs";
import { waitFor } from "./webdriver.mjs";

export const TEST_TIMEOUT = 60_000;

// The same bytes every run for a given seed, and nothing any demuxer can read:
// a file that must fail as damaged (random bytes now and then probe as a real
// format).
export function junkBytes(length, seed = 12345) {
  const bytes = Buffer.alloc(length);
  for (let i = 0; i < length; i++) {
    seed = (Math.imul(seed, 1103515245) + 12345) >>> 0;
    bytes[i] = seed >>> 24;
  }
  return bytes;
}

export function run(program, args) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { timeout: 30_000, maxBuffer: 16 << 20 }, (error, stdout, stderr) => {
      if (error && typeof error.code !== "number") reject(error);
      else resolve({ code: error ? error.code : 0, stdout, stderr });
    });
  });
}

export async function ffmpeg(args) {
  const { code, stderr } = await run("ffmpeg", ["-nostdin", "-hide_banner", "-loglevel", "error", "-y", ...args]);
  assert.equal(code, 0, stderr);
}

export async function streamsOf(file) {
  const { stdout } = await run("ffprobe", ["-v", "error", "-print_format", "json", "-show_entries",
    "format=duration:stream=codec_type,codec_name,width,height:stream_disposition=attached_pic:stream_side_data_list:stream_tags=alpha_mode", file]);
  return JSON.parse(stdout || "{}");
}

// The file list's names and states, and what the result panel shows.
export const PAGE_STATE = `
  const text = (el) => (el ? el.textContent.replace(/\\s+/g, " ").trim() : null);
  const rows = [...document.querySelectorAll('[role="option"]')].map((row) => ({
    text: text(row),
    // the folder button lies beside the option, in its row
    done: row.closest("[data-row]").querySelector('button[title="Show in folder"]') !== null,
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

// The program started on its own driver, with the main window shown; `close`
// ends the session and the driver.
export async function openMainWindow(testEnv, name) {
  const driver = await startDriverFor(testEnv, name);
  const app = await startSession(driver, { name });
  const close = async () => {
    await app.stop();
    await driver.stop();
  };
  try {
    await waitFor(async () => (await app.executeSync(PAGE_STATE)).main, { timeoutMs: 15_000, what: "the main window" });
  } catch (error) {
    await close();
    throw error;
  }
  return { app, close };
}
