// The self-update and the feedback dialog as a user meets them: a copy of the
// real program offered a newer release by the loopback vendor server, a
// package signed with a key made for this run (a tampered one first, then the
// real one, downloaded piece by piece), the program file replaced and the
// program restarted into it with its own arguments; and a suggestion written
// in the feedback dialog reaching the server.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startDriverFor, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTurnstile, sendInPieces } from "./lib/engine_archives.mjs";
import { artifactsDir, makeTestEnv, programBinary } from "./lib/env.mjs";
import { isRunning, killTree, processIdentity } from "./lib/processes.mjs";
import { startHttpsTestServer } from "./lib/servers.mjs";
import { click, findOne } from "./lib/ui.mjs";
import { deleteSession, executeAsync, executeSync, newSession, request, waitFor } from "./lib/webdriver.mjs";
import { grabWindowPng, windowsOfPid } from "./lib/x11.mjs";

const TEST_TIMEOUT = 30_000;
const PROGRAM_ARGS = ["--automation", "--marker-arg"];
const OFFERED_VERSION = "2999.101.0";
const NOTES = "Faster previews.\nA new preset for phones.";
const PACKAGE_ROUTE = `/desktop/vantorel-${OFFERED_VERSION}`;
const PACKAGE_SIZE = 48 << 10;
// Six pieces of a size that travels as one TLS record each: 17, 33, 50, 67, 83, 100 %.
const PIECE = 8 << 10;

// The next release, as far as this test needs one: it notes how it was started
// (arguments first, environment second, each NUL-separated) and ends. sh stops
// reading at "exit", so the padding after it is never parsed.
function releaseScript(recordDir) {
  const head = [
    "#!/bin/sh",
    `record='${recordDir}'`,
    'printf \'%s\\0\' "$0" "$@" > "$record/args.tmp"',
    'env -0 > "$record/env"',
    'mv "$record/args.tmp" "$record/args"',
    "exit 0",
    "",
  ].join("\n");
  const line = "# " + "-".repeat(77) + "\n";
  let text = head;
  while (text.length + line.length <= PACKAGE_SIZE) text += line;
  text += "#".repeat(PACKAGE_SIZE - text.length - 1) + "\n";
  return Buffer.from(text);
}

// A minisign key pair for this run only, made with Debian's minisign.
function makeSigner(dir) {
  const minisign = (args) => execFileSync("minisign", args, { cwd: dir, stdio: ["ignore", "ignore", "pipe"], timeout: 10_000 });
  minisign(["-G", "-W", "-p", "release.pub", "-s", "release.key"]);
  let serial = 0;
  return {
    // The build's setting: the Base64 of the whole .pub file.
    pubkey: readFileSync(join(dir, "release.pub")).toString("base64"),
    sign(bytes, trustedComment) {
      const file = join(dir, `package-${++serial}`);
      writeFileSync(file, bytes);
      minisign(["-S", "-s", "release.key", "-m", file, "-x", `${file}.minisig`, "-t", trustedComment]);
      return readFileSync(`${file}.minisig`).toString("base64");
    },
  };
}

// The program through the driver with the given arguments; the suites' own
// startSession always passes "--automation" alone.
async function startProgram(driver, { binary, args, name }) {
  const session = await newSession(driver.url, { binary, args });
  const programs = driver.programPids(binary).map(processIdentity).filter(Boolean);
  const app = {
    session,
    programs,
    closed: false,
    executeSync: (script, scriptArgs) => executeSync(session, script, scriptArgs),
    executeAsync: (script, scriptArgs, timeoutMs) => executeAsync(session, script, scriptArgs, timeoutMs),
    programRunning: () => programs.some((p) => isRunning(p.pid) && processIdentity(p.pid)?.started === p.started),
    async screenshot(label) {
      const [window] = programs.length ? await windowsOfPid(programs[0].pid, { env: driver.env }) : [];
      if (!window) throw new Error("the program has no visible window");
      return grabWindowPng(window.id, join(artifactsDir(), `${name}-${label}.png`), driver.env);
    },
    async stop() {
      // Once the program has restarted itself the session is gone with it.
      if (!app.closed && app.programRunning()) await deleteSession(session, 5_000).catch(() => {});
      app.closed = true;
      for (const program of programs) await killTree(program);
    },
  };
  try {
    assert.equal(programs.length, 1, `programs started from ${binary}: ${JSON.stringify(programs)}`);
    await waitFor(
      () => app.executeSync("return document.readyState === 'complete' && !!window.__VANTOREL_IPC__"),
      { timeoutMs: 15_000, what: "the page and its command bridge" },
    );
  } catch (err) {
    await app.stop();
    throw err;
  }
  return app;
}

async function typeInto(session, selector, text) {
  const element = await findOne(session, selector);
  await request(session.driverUrl, "POST", `/session/${session.id}/element/${element}/value`, { text });
}

// The strip under the toolbar, as a user reads it; null while it is hidden.
const BANNER_STATE = `
  const banner = document.querySelector("header + .bg-accent-tint");
  if (!banner) return null;
  const row = banner.firstElementChild;
  const tail = row.lastElementChild;
  return {
    message: row.firstElementChild.firstElementChild.textContent,
    buttons: [...row.querySelectorAll("button")].map((b) => ({
      text: b.textContent.trim() || b.getAttribute("aria-label"),
      disabled: b.disabled,
    })),
    progress: tail.tagName === "SPAN" ? tail.textContent : null,
    notes: banner.querySelector(":scope > p")?.textContent ?? null,
  };
`;

const DIALOG_STATE = `
  const dialog = document.querySelector('[role="dialog"]');
  if (!dialog) return null;
  return {
    title: dialog.querySelector("#feedback-title")?.textContent ?? null,
    paragraphs: [...dialog.querySelectorAll("p")].map((p) => p.textContent),
    buttons: [...dialog.querySelectorAll("button")].map((b) => ({ text: b.textContent.trim(), disabled: b.disabled })),
    message: dialog.querySelector("textarea")?.value ?? null,
    focused: document.activeElement === dialog.querySelector("textarea"),
  };
`;

const button = (text, within = "") => `${within}//button[normalize-space()="${text}"]`;
const sha256 = (bytes) => createHash("sha256").update(bytes).digest("hex");

describe("the self-update and the feedback dialog of a running copy", () => {
  let testEnv;
  let server;
  let driver;
  let app;
  let signer;
  let appDir;
  let executable;
  let recordDir;
  let original;
  let release;
  let mainShownAt;
  // What the server hands out at the package's address, and how.
  let served = null;
  const turns = makeTurnstile();
  const manifestTimes = [];

  before(
    async () => {
      testEnv = makeTestEnv();
      const { root } = testEnv.dirs;
      appDir = join(root, "opt");
      recordDir = join(root, "record");
      const keys = join(root, "keys");
      for (const dir of [appDir, recordDir, keys]) mkdirSync(dir);
      executable = join(appDir, "vantorel");
      copyFileSync(programBinary(), executable);
      chmodSync(executable, 0o755);
      original = readFileSync(executable);

      signer = makeSigner(keys);
      release = releaseScript(recordDir);
      assert.equal(release.length, PACKAGE_SIZE);
      const signature = signer.sign(release, `version:${OFFERED_VERSION} file:vantorel`);

      server = await startHttpsTestServer(async (req, res) => {
        if (req.method === "GET" && req.url === "/desktop/latest.json") {
          manifestTimes.push(Date.now());
          res.writeHead(200, { "content-type": "application/json" });
          res.end(JSON.stringify({
            version: OFFERED_VERSION,
            notes: NOTES,
            pub_date: "2999-01-01T00:00:00Z",
            platforms: { "linux-x86_64": { url: server.origin + PACKAGE_ROUTE, signature } },
          }));
        } else if (req.method === "GET" && req.url === PACKAGE_ROUTE && served) {
          const { bytes, turn } = served;
          if (turn) await sendInPieces(res, bytes, { pieceSize: PIECE, turn });
          else {
            res.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
            res.end(bytes);
          }
        } else if (req.method === "POST" && req.url.startsWith("/api/desktop/")) {
          res.writeHead(200, { "content-type": "application/json" });
          res.end("{}");
        } else {
          res.writeHead(404, { "content-type": "text/plain" });
          res.end("not found");
        }
      });
      Object.assign(testEnv.env, {
        VANTOREL_TEST_SERVER_ORIGIN: server.origin,
        VANTOREL_TEST_CA_FILE: server.caFile,
        VANTOREL_TEST_UPDATE_PUBKEY: signer.pubkey,
      });
      driver = await startDriverFor(testEnv, "update");
      app = await startProgram(driver, { binary: executable, args: PROGRAM_ARGS, name: "update" });
      await waitFor(() => app.executeSync("return document.querySelector('header') !== null"), {
        timeoutMs: 15_000,
        intervalMs: 25,
        what: "the main window",
      });
      mainShownAt = Date.now();
    },
    { timeout: TEST_TIMEOUT },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    await server?.close();
    testEnv?.cleanup();
  });

  const banner = () => app.executeSync(BANNER_STATE);
  const waitBanner = (check, what, timeoutMs = 10_000) =>
    waitFor(async () => {
      const state = await banner();
      return check(state) && state;
    }, { timeoutMs, what, intervalMs: 25 });
  const dialog = () => app.executeSync(DIALOG_STATE);
  const appVersion = () =>
    app.executeAsync("const done = arguments[0]; window.__VANTOREL_IPC__.invoke('plugin:app|version', {}).then(done, done);");
  const packageRequests = () => server.requests.filter((r) => r.url === PACKAGE_ROUTE);
  const folderUntouched = () => {
    assert.deepEqual(readdirSync(appDir), ["vantorel"], "nothing but the program in its folder");
    assert.equal(statSync(executable).mode & 0o7777, 0o755);
    assert.ok(readFileSync(executable).equals(original), "the program file is byte for byte the original");
  };

  test("the toolbar's Feedback opens the dialog; a sent suggestion reaches the server as typed", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "feedback", async () => {
      await click(app.session, "//header//button[@title='Suggest a feature or report a bug']");
      // the message box takes the focus once the dialog is drawn
      const opened = await waitFor(async () => {
        const state = await dialog();
        return state?.focused && state;
      }, { what: "the feedback dialog with its message box focused" });
      assert.equal(opened.title, "Suggest a feature");
      assert.deepEqual(opened.buttons.slice(-2), [
        { text: "Cancel", disabled: false },
        { text: "Send suggestion", disabled: true },
      ]);

      const typed = `  Please add a "fast AV1" preset & keep <b>tags</b> as text, 100% - thanks  `;
      const email = "tester@example.org";
      await typeInto(app.session, "//div[@role='dialog']//textarea", typed);
      await typeInto(app.session, "//div[@role='dialog']//input[@type='email']", email);
      await waitFor(async () => (await dialog()).message === typed, { what: "the typed message in the box" });
      await click(app.session, button("Send suggestion", "//div[@role='dialog']"));

      const sent = await waitFor(async () => {
        const state = await dialog();
        return state?.title === "Suggestion sent" && state;
      }, { what: "the dialog's sent phase" });
      assert.deepEqual(sent.paragraphs, [`Thanks. Every message is read, and replies go to ${email}.`]);
      assert.deepEqual(sent.buttons, [{ text: "Close", disabled: false }]);

      const posts = server.requests.filter((r) => r.method === "POST" && r.url === "/api/desktop/feedback");
      assert.equal(posts.length, 1);
      const body = posts[0].body.toString("utf8");
      assert.ok(body.includes(JSON.stringify(typed.trim())), body);
      const version = await appVersion();
      const payload = JSON.parse(body);
      // members in key order, as the proxy writes them
      assert.deepEqual(Object.keys(payload), ["email", "message", "system", "type", "version"]);
      const { system, ...rest } = payload;
      assert.deepEqual(rest, { email, message: typed.trim(), type: "suggestion", version });
      assert.ok(system.startsWith(`Vantorel ${version}\n`), system);

      await click(app.session, button("Close", "//div[@role='dialog']"));
      await waitFor(async () => (await dialog()) === null, { what: "the dialog to close" });
    }),
  );

  test("five seconds after the main window shows, one check finds the newer release and the banner offers it", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "banner", async () => {
      const offered = await waitBanner((s) => s !== null, "the update banner", 12_000);
      assert.deepEqual(offered, {
        message: "A new version of Vantorel is available.",
        buttons: [
          { text: "What's new", disabled: false },
          { text: "Update and restart", disabled: false },
          { text: "Later", disabled: false },
        ],
        progress: null,
        notes: null,
      });
      assert.equal(manifestTimes.length, 1, "exactly one check");
      const delay = manifestTimes[0] - mainShownAt;
      assert.ok(delay >= 4_500 && delay < 9_000, `the check came ${delay} ms after the main window showed`);
      const check = server.requests.find((r) => r.url === "/desktop/latest.json");
      assert.equal(check.headers["user-agent"], "Vantorel-Desktop");
      const running = await appVersion();
      assert.ok(Number(running.split(".")[0]) < Number(OFFERED_VERSION.split(".")[0]), `running ${running}`);
      // The check (and the feedback sent before it) went through a helper
      // process that has ended, and nothing is verified before a download: the
      // window's own process maps no HTTPS library and no signature library.
      const onlineLibraries = readFileSync(`/proc/${app.programs[0].pid}/maps`, "utf8").split("\n")
        .filter((line) => /\/lib(curl|ssl|crypto|gnutls|sodium)[.-]/.test(line));
      assert.deepEqual(onlineLibraries, [], "online libraries mapped by the program's process");

      await click(app.session, button("What's new", "//header/following-sibling::div[1]"));
      const unfolded = await waitBanner((s) => s.notes !== null, "the release notes");
      assert.equal(unfolded.notes, NOTES);
      assert.equal(unfolded.buttons[0].text, "Hide changes");
      assert.deepEqual(packageRequests(), [], "nothing is downloaded before the user asks");
    }),
  );

  test("a package changed after signing is refused: the message shows and the program file stays as it was", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "tampered", async () => {
      const tampered = Buffer.from(release);
      // one character of the padding comment: still a script that would run
      tampered[PACKAGE_SIZE - 100] ^= 0x01;
      assert.notEqual(sha256(tampered), sha256(release));
      served = { bytes: tampered, turn: null };

      await click(app.session, button("Update and restart"));
      const failed = await waitBanner((s) => s?.message.startsWith("Update failed"), "the install to fail");
      assert.deepEqual(failed, {
        message: "Update failed: the update's signature is not valid",
        // the notes button hides while the error shows
        buttons: [
          { text: "Update and restart", disabled: false },
          { text: "Later", disabled: false },
        ],
        progress: null,
        notes: NOTES,
      });
      assert.equal(packageRequests().length, 1);
      folderUntouched();
      assert.ok(app.programRunning(), "the program keeps running");
      assert.equal(existsSync(join(recordDir, "args")), false, "nothing was started");
    }),
  );

  test("Update and restart downloads with a rising percentage, replaces the program file and restarts into it with the same arguments", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "update", async () => {
      served = { bytes: release, turn: turns.turn };
      await click(app.session, button("Update and restart"));
      // the error goes at once, and nothing has arrived yet
      const started = await waitBanner((s) => s?.progress !== null, "the download to start");
      assert.deepEqual(started, {
        message: "A new version of Vantorel is available.",
        // the notes stay unfolded from before the failure
        buttons: [{ text: "Hide changes", disabled: false }],
        progress: "Downloading 0%",
        notes: NOTES,
      });
      await waitFor(() => packageRequests().length === 2 && turns.waiting === 1, { what: "the package request" });

      // One piece at a time; each must show on the page before the next goes out.
      const pieces = Math.ceil(PACKAGE_SIZE / PIECE);
      const samples = [started.progress];
      for (let i = 1; i < pieces; i++) {
        turns.pass();
        const expected = `Downloading ${Math.round((Math.min(i * PIECE, PACKAGE_SIZE) / PACKAGE_SIZE) * 100)}%`;
        const state = await waitBanner((s) => s?.progress === expected, `"${expected}" after piece ${i}`);
        samples.push(state.progress);
        assert.ok(readFileSync(executable).equals(original), "the program file stays until the package is checked");
      }
      assert.deepEqual(samples, ["Downloading 0%", "Downloading 17%", "Downloading 33%", "Downloading 50%",
        "Downloading 67%", "Downloading 83%"]);
      await app.screenshot("downloading").catch(() => {});
      turns.pass();

      // The old program ends; its replacement leaves its record behind.
      const argsFile = join(recordDir, "args");
      await waitFor(() => existsSync(argsFile), { timeoutMs: 15_000, what: "the restarted program's record" });
      await waitFor(() => !app.programRunning(), { what: "the old program to end" });
      app.closed = true;

      assert.deepEqual(readdirSync(appDir), ["vantorel"], "no download file is left beside the program");
      assert.equal(statSync(executable).mode & 0o7777, 0o755);
      assert.ok(readFileSync(executable).equals(release), "the program file is the signed package");

      const [startedAs, ...args] = readFileSync(argsFile, "utf8").split("\0").slice(0, -1);
      assert.equal(startedAs, executable);
      assert.deepEqual(args, PROGRAM_ARGS);
      const environment = new Map(
        readFileSync(join(recordDir, "env"), "utf8").split("\0").filter(Boolean).map((entry) => {
          const cut = entry.indexOf("=");
          return [entry.slice(0, cut), entry.slice(cut + 1)];
        }),
      );
      for (const name of ["HOME", "VANTOREL_TEST_SERVER_ORIGIN", "VANTOREL_TEST_UPDATE_PUBKEY"]) {
        assert.equal(environment.get(name), testEnv.env[name], name);
      }
      assert.equal(packageRequests().length, 2, "one download per attempt");
    }),
  );
});
