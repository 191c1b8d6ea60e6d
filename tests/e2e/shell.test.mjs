// The shell as a user's program runs it: real window under Xvfb, real page,
// driven through WebKitWebDriver.
import assert from "node:assert/strict";
import { readdirSync } from "node:fs";
import { join } from "node:path";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession, withScreenshotOnFailure } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { startCountingHttpServer } from "./lib/servers.mjs";
import { getTitle, getUrl, waitFor } from "./lib/webdriver.mjs";
import { windowGeometry } from "./lib/x11.mjs";

const TEST_TIMEOUT = 30_000;

function listFiles(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) => {
    const path = join(dir, entry.name);
    return entry.isDirectory() ? [path, ...listFiles(path)] : [path];
  });
}

describe("one running program", () => {
  let testEnv;
  let driver;
  let app;

  before(
    async () => {
      testEnv = makeTestEnv();
      driver = await startDriverFor(testEnv, "shell");
      app = await startSession(driver, { name: "shell" });
    },
    { timeout: TEST_TIMEOUT },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    testEnv?.cleanup();
  });

  test("opens its window with the page rendered and titled Vantorel", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "window-opened", async () => {
      assert.equal(await getUrl(app.session), "vantorel://localhost/index.html");
      assert.equal(await getTitle(app.session), "Vantorel");
      await waitFor(() => app.executeSync("return document.getElementById('root').childElementCount > 0"), {
        what: "#root to hold the rendered page",
      });
      assert.equal(await app.executeSync("return document.documentElement.lang"), "en");

      const windows = await waitFor(async () => {
        const found = await app.windows();
        return found.length > 0 && found;
      }, { what: "the GTK window" });
      assert.deepEqual(
        windows.map((w) => w.name),
        ["Vantorel"],
      );
      const { width, height } = await windowGeometry(windows[0].id, driver.env);
      assert.deepEqual({ width, height }, { width: 1040, height: 680 });
      await app.screenshot("window-opened");
    }),
  );

  test("refuses unknown commands and bad arguments with the exact texts", { timeout: TEST_TIMEOUT }, async () => {
    const missing = (command, key) =>
      `invalid args \`${key}\` for command \`${command}\`: command ${command} missing required key ${key}`;
    const cases = [
      { cmd: "x", args: {}, error: "Command x not found" },
      { cmd: "ffmpeg", args: {}, error: "Command ffmpeg not found" },
      { cmd: "Unique_path", args: {}, error: "Command Unique_path not found" },
      { cmd: "unique_path ", args: {}, error: "Command unique_path  not found" },
      { cmd: "unique_path", args: { dir: "/tmp", base: "a" }, error: missing("unique_path", "ext") },
      // only the first bad argument is named
      { cmd: "unique_path", args: { base: "a", ext: 5 }, error: missing("unique_path", "dir") },
      { cmd: "unique_path", args: ["/tmp", "a", "mp4"], error: missing("unique_path", "dir") },
      { cmd: "discard_output", args: {}, error: missing("discard_output", "path") },
      {
        cmd: "cancel_ffmpeg",
        args: { job: 5 },
        error: /^invalid args `job` for command `cancel_ffmpeg`: invalid type: .+, expected a string$/,
      },
      // asynchronous commands decode in their task and still answer once
      {
        cmd: "run_ffmpeg",
        args: { job: "e2e", program: "ffprobe", args: "-version" },
        error: /^invalid args `args` for command `run_ffmpeg`: invalid type: .+, expected a sequence$/,
      },
      {
        cmd: "run_ffmpeg",
        args: { job: "e2e", program: "ffprobe", args: ["-version", 3] },
        error: /^invalid args `args` for command `run_ffmpeg`: invalid type: .+, expected a string$/,
      },
      { cmd: "run_ffmpeg", args: { program: "ffprobe", args: [] }, error: missing("run_ffmpeg", "job") },
    ];
    for (const { cmd, args, error } of cases) {
      const answer = await app.invoke(cmd, args);
      const label = `${JSON.stringify(cmd)} ${JSON.stringify(args)}`;
      assert.equal(answer.ok, false, `${label} should be refused`);
      if (error instanceof RegExp) assert.match(String(answer.error), error, label);
      else assert.equal(answer.error, error, label);
    }

    // keys a command does not name are ignored
    const status = await app.invoke("ffmpeg_status", { unexpected: true });
    assert.equal(status.ok, true, JSON.stringify(status));
    assert.ok(["app", "system", "missing"].includes(status.value.source), JSON.stringify(status.value));
  });

  test("sets the real window title, and refuses to close the window or open a file URL", { timeout: TEST_TIMEOUT }, () =>
    withScreenshotOnFailure(app, "window-title", async () => {
      const title = `Vantorel — 42% "e2e" ✓`;
      const set = await app.invoke("plugin:window|set_title", { label: "main", value: title });
      assert.equal(set.ok, true, JSON.stringify(set));
      await waitFor(async () => (await app.windows()).some((w) => w.name === title), {
        what: `the GTK window to be titled ${title}`,
      });
      // the page's own title is a different thing
      assert.equal(await getTitle(app.session), "Vantorel");

      const close = await app.invoke("plugin:window|close", { label: "main" });
      assert.equal(close.ok, false, "plugin:window|close must be refused");
      const fileUrl = await app.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" });
      assert.equal(fileUrl.ok, false, "a file: URL must not be opened");

      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.ok(app.programRunning(), "the program is still running");
      assert.equal((await app.windows()).length, 1, "the window is still open");
    }),
  );

  test("the page reaches no server itself", { timeout: TEST_TIMEOUT }, async () => {
    const pixel = Buffer.from(
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==",
      "base64",
    );
    const server = await startCountingHttpServer((req, res) => {
      const image = req.url.endsWith(".png");
      res.writeHead(200, {
        "content-type": image ? "image/png" : "text/plain",
        "access-control-allow-origin": "*",
      });
      res.end(image ? pixel : "reached");
    });
    try {
      const results = await app.executeAsync(
        `
        const [origin, done] = arguments;
        const settle = (promise) => promise.then(() => "loaded", (e) => "blocked: " + e);
        const image = new Promise((resolve) => {
          const img = new Image();
          img.onload = () => resolve("loaded");
          img.onerror = () => resolve("blocked");
          img.src = origin + "/from-image.png";
        });
        const xhr = new Promise((resolve) => {
          const request = new XMLHttpRequest();
          request.onload = () => resolve("loaded");
          request.onerror = () => resolve("blocked");
          try {
            request.open("GET", origin + "/from-xhr");
            request.send();
          } catch (e) {
            resolve("blocked: " + e);
          }
        });
        Promise.all([settle(fetch(origin + "/from-fetch", { cache: "no-store" })), image, xhr]).then(
          ([fetchResult, imageResult, xhrResult]) => done({ fetch: fetchResult, image: imageResult, xhr: xhrResult }),
        );
        `,
        [server.origin],
      );
      for (const [kind, result] of Object.entries(results)) {
        assert.match(result, /^blocked/, `${kind} from the page must be blocked`);
      }
      // anything that slipped through would have landed by now
      await new Promise((resolve) => setTimeout(resolve, 300));
      assert.deepEqual(
        server.requests.map((r) => r.url),
        [],
      );
      assert.equal(server.connections, 0, "no connection reached the server");
    } finally {
      await server.close();
    }
  });

  test("nothing in the page opens a connection, not even to a listener on 127.0.0.1:80", { timeout: 90_000 }, async () => {
    // ipc.localhost resolves to 127.0.0.1, so port 80 there is what an
    // address the shell never serves would reach.
    const standard = await startCountingHttpServer(undefined, { port: 80 });
    const random = await startCountingHttpServer();
    try {
      const origins = ["http://ipc.localhost", "http://127.0.0.1", "http://localhost", random.origin, `http://localhost:${random.port}`];
      const outcome = await app.executeAsync(
        `
        const [origins, done] = arguments;
        const attempts = [];
        const settle = (promise) => promise.then(() => "loaded", () => "blocked");
        for (const origin of origins) {
          const socketOrigin = origin.replace(/^http/, "ws");
          attempts.push(settle(fetch(origin + "/fetch", { method: "POST", body: "x", mode: "no-cors" })));
          attempts.push(new Promise((resolve) => {
            const request = new XMLHttpRequest();
            request.onload = () => resolve("loaded");
            request.onerror = () => resolve("blocked");
            try { request.open("POST", origin + "/xhr"); request.send("x"); } catch (e) { resolve("blocked"); }
          }));
          try { new WebSocket(socketOrigin + "/socket"); } catch (e) {}
          try { new EventSource(origin + "/events"); } catch (e) {}
          try { navigator.sendBeacon(origin + "/beacon", "x"); } catch (e) {}
          for (const rel of ["preconnect", "dns-prefetch", "prefetch", "prerender"]) {
            const link = document.createElement("link");
            link.rel = rel;
            link.href = origin + "/" + rel;
            document.head.append(link);
          }
          const anchor = document.createElement("a");
          anchor.href = origin + "/link";
          anchor.textContent = "link";
          document.body.append(anchor);
          anchor.click();
          anchor.remove();
          try { window.open(origin + "/open"); } catch (e) {}
        }
        Promise.all(attempts).then((results) => done({ results, url: location.href }));
        `,
        [origins],
      );
      assert.deepEqual([...new Set(outcome.results)], ["blocked"]);
      // whatever was started would have connected by now
      await new Promise((resolve) => setTimeout(resolve, 2_000));
      assert.equal(await getUrl(app.session), "vantorel://localhost/index.html");
      assert.deepEqual(
        { standard: standard.connections, random: random.connections },
        { standard: 0, random: 0 },
        `requests that arrived: ${JSON.stringify([...standard.requests, ...random.requests].map((r) => r.url))}`,
      );
    } finally {
      await standard.close();
      await random.close();
    }
  });

  test("a natively emitted event reaches the page's listener intact", { timeout: TEST_TIMEOUT }, async () => {
    const payloads = [
      {
        quotes: `"double" 'single' \`back\``,
        backslashes: "C:\\path\\to\\file \\n is not a newline \\u2028",
        script: "</script><script>window.__injected = 1</script><!--",
        separators: "line\u2028separator paragraph\u2029separator",
        controls: "tab\tnewline\ncarriage\r nul\u0000 bell\u0007",
        template: "${window.__injected = 2}",
        unicode: "é ü 中文 😀",
        numbers: [0, -1.5, 1e21, 123456789],
        flags: [true, false, null],
        nested: { job: "f1", line: "out_time_us=1000000" },
      },
      "a bare string with </script> and \u2028",
      ["list", { deep: ["</SCRIPT>", "\\\\"] }],
      42,
      null,
      { big: "ab\"\\</script>\u2028".repeat(4096) },
    ];
    const result = await app.executeAsync(
      `
      const [heard, unheard, payloads, done] = arguments;
      const ipc = window.__VANTOREL_IPC__;
      const received = [];
      let finished = false;
      const finish = (error) => {
        if (finished) return;
        finished = true;
        clearTimeout(timer);
        done({ received, error: error || null, injected: window.__injected ?? null });
      };
      const timer = setTimeout(() => finish("timed out waiting for events"), 10000);
      ipc.onEvent((name, payload) => {
        if (name !== heard && name !== unheard) return;
        received.push({ name, payload });
        if (received.filter((r) => r.name === heard).length === payloads.length) finish();
      });
      (async () => {
        await ipc.invoke("plugin:event|listen", { event: heard, handler: 4242 });
        // nobody listens to this one, so it must not arrive
        await ipc.invoke("plugin:test|emit", { event: unheard, payload: "lost" });
        for (const payload of payloads) await ipc.invoke("plugin:test|emit", { event: heard, payload });
      })().catch((e) => finish("invoke failed: " + String(e)));
      `,
      ["e2e-heard", "e2e-unheard", payloads],
      25_000,
    );
    assert.equal(result.error, null, JSON.stringify(result).slice(0, 500));
    assert.equal(result.injected, null, "no payload text ran as script");
    assert.deepEqual(
      result.received.map((r) => r.name),
      payloads.map(() => "e2e-heard"),
    );
    result.received.forEach((r, i) => assert.deepEqual(r.payload, payloads[i], `payload ${i}`));
  });
});

describe("local storage", () => {
  let testEnv;
  let driver;
  let app;

  before(async () => {
    testEnv = makeTestEnv();
    driver = await startDriverFor(testEnv, "storage");
  });

  after(async () => {
    await app?.stop();
    await driver?.stop();
    testEnv?.cleanup();
  });

  test("survives a restart of the program", { timeout: 45_000 }, async () => {
    const value = JSON.stringify({ language: "sv", note: "ä \u2028 </script>", at: Date.now() });
    app = await startSession(driver, { name: "storage-first" });
    await app.executeSync("localStorage.setItem('e2e-persist', arguments[0])", [value]);
    assert.equal(await app.executeSync("return localStorage.getItem('e2e-persist')"), value);
    // ending the session closes the program; it must be gone, not killed later
    await app.close();

    app = await startSession(driver, { name: "storage-second" });
    assert.equal(await app.executeSync("return localStorage.getItem('e2e-persist')"), value);
    await app.close();

    // the storage lives in this environment's folders, not in some shared place
    const stored = [testEnv.dirs.data, testEnv.dirs.cache].flatMap((dir) => listFiles(dir));
    assert.ok(
      stored.some((path) => /storage/i.test(path)),
      `no storage files under the test's data or cache folders: ${stored.join(", ")}`,
    );
  });
});
