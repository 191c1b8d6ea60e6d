// The command bridge under abuse: floods, payloads that do not parse, nesting
// far beyond any real call, and calls without the key. Every call that carries
// the key gets exactly one answer, and the program keeps answering afterwards.
import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { startDriverFor, startSession } from "./lib/app.mjs";
import { makeTestEnv } from "./lib/env.mjs";
import { startHttpsTestServer } from "./lib/servers.mjs";

// The runner gives each suite file 60 s in all.
const TEST_TIMEOUT = 45_000;

// An ordinary command that needs the blocking pool: a real `ffmpeg -version`.
// Resolves with its exit code and how long the page waited for the answer.
const ORDINARY_CALL = `
  window.__e2eOrdinary = () => {
    const started = performance.now();
    return window.__VANTOREL_IPC__
      .invoke("run_ffmpeg", { job: "ordinary-" + Math.random(), program: "ffmpeg", args: ["-version"] })
      .then((run) => ({ code: run.code, ms: performance.now() - started }), (error) => ({ error: String(error) }));
  };
`;

describe("the command bridge", () => {
  let testEnv;
  let driver;
  let app;
  let server;
  const DEEP = 100_000;

  before(
    async () => {
      // The vendor's server answers the usage event with brackets nested DEEP levels.
      server = await startHttpsTestServer((req, res) => {
        res.writeHead(200, { "content-type": "application/json" });
        res.end("[".repeat(DEEP) + "]".repeat(DEEP));
      });
      testEnv = makeTestEnv({ VANTOREL_TEST_SERVER_ORIGIN: server.origin, VANTOREL_TEST_CA_FILE: server.caFile });
      driver = await startDriverFor(testEnv, "bridge");
      app = await startSession(driver, { name: "bridge" });
      await app.executeSync(ORDINARY_CALL);
    },
    { timeout: 30_000 },
  );

  after(async () => {
    await app?.stop();
    await driver?.stop();
    await server?.close();
    testEnv?.cleanup();
  });

  // Generous: a real engine run takes a small fraction of this on a loaded machine.
  const PROMPT_MS = 5_000;

  test("10,000 concurrent ffmpeg_status calls all answer, and ordinary calls during and after stay prompt", { timeout: TEST_TIMEOUT }, async () => {
    const outcome = await app.executeAsync(
      `
      const done = arguments[0];
      (async () => {
        const ipc = window.__VANTOREL_IPC__;
        const flood = Array.from({ length: 10000 }, () =>
          ipc.invoke("ffmpeg_status").then((status) => status.source, (error) => "error: " + error));
        const during = await window.__e2eOrdinary();
        const sources = await Promise.all(flood);
        const afterwards = await window.__e2eOrdinary();
        done({ answered: sources.length, sources: [...new Set(sources)], during, afterwards });
      })().catch((error) => done({ failed: String(error) }));
      `,
      [],
      TEST_TIMEOUT - 5_000,
    );
    assert.equal(outcome.answered, 10000);
    assert.deepEqual(outcome.sources, ["system"]);
    for (const call of [outcome.during, outcome.afterwards]) {
      assert.equal(call.code, 0, JSON.stringify(call));
      assert.ok(call.ms < PROMPT_MS, `an ordinary call took ${Math.round(call.ms)} ms`);
    }
  });

  test("a call with the key whose payload does not parse gets exactly one error answer", { timeout: TEST_TIMEOUT }, async () => {
    const outcome = await app.executeAsync(
      `
      const [deep, done] = arguments;
      (async () => {
        const ipc = window.__VANTOREL_IPC__;
        const handler = window.webkit.messageHandlers.vantorel;
        const post = handler.postMessage;
        // Messages as the page's own bridge sends them, with its key, taken from one call.
        let key;
        handler.postMessage = function (message) {
          key = message.key;
          handler.postMessage = post;
          return post.call(this, message);
        };
        await ipc.invoke("plugin:app|version");
        const answers = [];
        const count = (promise) => promise.then((v) => ({ value: v }), (e) => ({ error: String(e) }));
        answers.push(await count(ipc.invoke("unique_path", { dir: "\ud800", base: "a", ext: "mp4" })));
        answers.push(await count(ipc.invoke("\udfff")));
        let nested = 0;
        for (let i = 0; i < deep; i++) nested = [nested];
        answers.push(await count(ipc.invoke("unique_path", { dir: nested, base: "a", ext: "mp4" })));
        const raw = (call) => post.call(handler, { key, call }).then((answer) => answer);
        answers.push(await raw('{"cmd": "unique_path", "args": {"dir": "/tmp"'));
        answers.push(await raw("[".repeat(deep)));
        answers.push(await raw(42));
        const wrongKey = await post.call(handler, { key: "x".repeat(key.length), call: '{"cmd": "plugin:app|version"}' });
        const version = await count(ipc.invoke("plugin:app|version"));
        done({ answers, wrongKey: wrongKey === undefined ? "nothing" : wrongKey, version });
      })().catch((error) => done({ failed: String(error) }));
      `,
      [DEEP],
      TEST_TIMEOUT - 5_000,
    );
    assert.equal(outcome.failed, undefined);
    const [surrogateArg, surrogateName, deepArgs, truncated, deepRaw, notText] = outcome.answers;
    for (const answer of [surrogateArg, surrogateName, truncated]) {
      assert.match(answer.error, /^invalid command payload: parse error/, JSON.stringify(answer));
    }
    // the page's own bridge refuses it already (the script engine runs out of stack)
    assert.match(deepArgs.error, /^invalid command payload: /, JSON.stringify(deepArgs));
    assert.deepEqual(deepRaw, { ok: false, error: "invalid command payload: nested deeper than 512 levels", kind: "invalid_argument" });
    assert.deepEqual(notText, { ok: false, error: "invalid command payload: the call is not a JSON text", kind: "invalid_argument" });
    // a wrong key is answered by nobody: WebKit settles the released reply empty
    assert.equal(outcome.wrongKey, "nothing");
    assert.ok(outcome.version.value, JSON.stringify(outcome.version));
    assert.ok(app.programRunning());
  });

  test("a server answer nested 100,000 levels comes back as a null body, and the program answers on", { timeout: TEST_TIMEOUT }, async () => {
    assert.deepEqual(await app.invoke("api_post", { path: "/api/desktop/event", body: { event: "open" } }), {
      ok: true,
      value: { status: 200, body: null },
    });
    assert.ok(app.programRunning());
    assert.equal((await app.invoke("unique_path", { dir: testEnv.dirs.root, base: "after", ext: "mp4" })).ok, true);
  });
});
