// An update download cut short by the user closing the program: the hidden
// package file beside the executable goes with the program, and a leftover
// of a run that could not clean up (killed, say) goes at the next check.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { chmodSync, copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv, programBinary } from "./lib/env.mjs";
import { startHttpsTestServer } from "./lib/servers.mjs";
import { click } from "./lib/ui.mjs";
import { waitFor } from "./lib/webdriver.mjs";

const TEST_TIMEOUT = 40_000;
const OFFERED_VERSION = "2999.101.0";
const PACKAGE_ROUTE = `/desktop/vantorel-${OFFERED_VERSION}`;
const PACKAGE_SIZE = 4 << 20;
const SENT_BEFORE_STALL = 256 << 10;

const packageFiles = (dir) => readdirSync(dir).filter((name) => name.startsWith(".vantorel-update-"));

describe("an update download the program does not outlive", () => {
  let testEnv;
  let server;
  let driver;
  let app;
  let appDir;
  let executable;
  let checks = 0;

  before(
    async () => {
      testEnv = makeTestEnv();
      const { root } = testEnv.dirs;
      appDir = join(root, "opt");
      const keys = join(root, "keys");
      for (const dir of [appDir, keys]) mkdirSync(dir);
      executable = join(appDir, "vantorel");
      copyFileSync(programBinary(), executable);
      chmodSync(executable, 0o755);
      // A key for this run only; the download never gets as far as a signature check.
      execFileSync("minisign", ["-G", "-W", "-p", "release.pub", "-s", "release.key"], {
        cwd: keys,
        stdio: ["ignore", "ignore", "pipe"],
        timeout: 10_000,
      });
      const pubkey = readFileSync(join(keys, "release.pub")).toString("base64");

      server = await startHttpsTestServer(async (req, res) => {
        if (req.method === "GET" && req.url === "/desktop/latest.json") {
          checks++;
          res.writeHead(200, { "content-type": "application/json" });
          res.end(JSON.stringify({
            version: OFFERED_VERSION,
            platforms: { "linux-x86_64": { url: server.origin + PACKAGE_ROUTE, signature: "c2lnbmF0dXJl" } },
          }));
        } else if (req.method === "GET" && req.url === PACKAGE_ROUTE) {
          // A quarter of a mebibyte of the announced four, then silence until the client hangs up.
          res.writeHead(200, { "content-type": "application/octet-stream", "content-length": PACKAGE_SIZE });
          res.write(Buffer.alloc(SENT_BEFORE_STALL, 7));
          await new Promise((resolve) => res.on("close", resolve));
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
        VANTOREL_TEST_UPDATE_PUBKEY: pubkey,
      });
      driver = await startDriverFor(testEnv, "update-interrupted");
    },
    { timeout: TEST_TIMEOUT },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    await server?.close();
    testEnv?.cleanup();
  });

  test("closing the program mid-download removes the package file it was writing", { timeout: TEST_TIMEOUT }, async () => {
    app = await startSession(driver, { binary: executable, name: "update-interrupted" });
    await withScreenshotOnFailure(app, "interrupted", async () => {
      await click(app.session, '//button[normalize-space()="Update and restart"]', { timeoutMs: 15_000 });
      const growing = await waitFor(() => {
        const [name] = packageFiles(appDir);
        return name && statSync(join(appDir, name)).size >= SENT_BEFORE_STALL && name;
      }, { timeoutMs: 10_000, what: "the package file to hold what was sent" });
      assert.ok(growing);
      assert.match(
        await app.executeSync("return document.body.textContent"),
        /Downloading \d+%/,
        "the banner shows the download under way",
      );
    });
    await app.close();
    assert.deepEqual(readdirSync(appDir), ["vantorel"], "only the program is left in its folder");
  });

  test("the next check removes a leftover that no running copy holds", { timeout: TEST_TIMEOUT }, async () => {
    const leftover = join(appDir, ".vantorel-update-Kx81Qa");
    writeFileSync(leftover, Buffer.alloc(64 << 10, 1));
    const checksBefore = checks;
    app = await startSession(driver, { binary: executable, name: "update-interrupted-next" });
    await withScreenshotOnFailure(app, "leftover", async () => {
      await waitFor(() => checks > checksBefore, { timeoutMs: 15_000, what: "the update check" });
      await waitFor(() => !existsSync(leftover), { timeoutMs: 5_000, what: "the leftover to be removed" });
      assert.deepEqual(readdirSync(appDir), ["vantorel"]);
    });
    await app.close();
  });
});
