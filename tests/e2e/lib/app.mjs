// The program under WebDriver: start it, talk to its page, end it for sure.
import { join } from "node:path";
import { launchDriver } from "./driver.mjs";
import { artifactsDir, programBinary } from "./env.mjs";
import { descendantPids, isRunning, killTree, processIdentity } from "./processes.mjs";
import { deleteSession, executeAsync, executeSync, newSession, waitFor } from "./webdriver.mjs";
import { grabWindowPng, windowsOfPid } from "./x11.mjs";

const safeName = (name) => name.replace(/[^A-Za-z0-9._-]+/g, "-");

// One driver serves one environment; sessions on it share the program's storage.
export async function startDriverFor(testEnv, name) {
  const logFile = join(artifactsDir(), `${safeName(name)}.log`);
  return launchDriver({ env: testEnv.env, logFile });
}

// Resolves with {ok: true, value} or {ok: false, error, kind}; a rejection that
// is not the bridge's command error (an Error with a kind) comes back as
// {notACommandError: text} so exact-text checks fail loudly.
const INVOKE_SCRIPT = `
  const [cmd, args, done] = arguments;
  const describe = (e) =>
    e instanceof Error && typeof e.kind === "string" ? e.message : { notACommandError: String(e && e.message ? e.message : e) };
  try {
    window.__VANTOREL_IPC__.invoke(cmd, args).then(
      (value) => done({ ok: true, value: value === undefined ? null : value }),
      (error) => done({ ok: false, error: describe(error), kind: error && error.kind }),
    );
  } catch (error) {
    done({ ok: false, error: describe(error), threw: true });
  }
`;

export async function startSession(driver, { binary = programBinary(), name = "app" } = {}) {
  const session = await newSession(driver.url, { binary });
  const programs = driver.programPids(binary).map(processIdentity).filter(Boolean);
  const app = {
    session,
    driver,
    programs,
    closed: false,
    executeSync: (script, args) => executeSync(session, script, args),
    executeAsync: (script, args, timeoutMs) => executeAsync(session, script, args, timeoutMs),
    invoke: (cmd, args = {}) => executeAsync(session, INVOKE_SCRIPT, [cmd, args]),
    // The program's visible GTK windows (id, name), as the X server has them.
    async windows() {
      const found = [];
      for (const program of programs) found.push(...(await windowsOfPid(program.pid, { env: driver.env })));
      return found;
    },
    async screenshot(label) {
      const [window] = await app.windows();
      if (!window) throw new Error("the program has no visible window");
      return grabWindowPng(window.id, join(artifactsDir(), `${safeName(`${name}-${label}`)}.png`), driver.env);
    },
    programRunning: () => programs.some((p) => isRunning(p.pid)),
    // Ends the session the way a user's close would; resolves once the program is gone.
    async close({ timeoutMs = 10_000 } = {}) {
      if (app.closed) return;
      app.closed = true;
      // WebKit's helper processes are waited for too: they still write storage.
      const helpers = programs.flatMap((p) => descendantPids(p.pid)).map(processIdentity).filter(Boolean);
      const alive = (list) => list.some((p) => isRunning(p.pid) && processIdentity(p.pid)?.started === p.started);
      try {
        // the driver answers once the program has gone
        await deleteSession(session, timeoutMs);
        await waitFor(() => !alive(programs), { timeoutMs, what: "the program to exit" });
        await waitFor(() => !alive(helpers), { timeoutMs, what: "WebKit's helper processes to exit" });
      } catch (err) {
        const state = app.programRunning() ? "is still running" : "has exited";
        throw new Error(`closing the session did not end the program cleanly (it ${state}): ${err.message}`);
      }
    },
    // Always safe to call: whatever is left of this session is killed by pid.
    async stop() {
      if (!app.closed) {
        app.closed = true;
        await deleteSession(session, 5_000).catch(() => {});
      }
      for (const program of programs) await killTree(program);
    },
  };
  try {
    await waitFor(
      () => app.executeSync("return document.readyState === 'complete' && !!window.__VANTOREL_IPC__"),
      { timeoutMs: 15_000, what: "the page and its command bridge" },
    );
  } catch (err) {
    await app.screenshot("start-failure").catch(() => {});
    await app.stop();
    throw err;
  }
  return app;
}

// Runs `body` with the app and leaves a screenshot behind when it fails.
export async function withScreenshotOnFailure(app, label, body) {
  try {
    return await body();
  } catch (err) {
    await app.screenshot(`${label}-failure`).catch(() => {});
    throw err;
  }
}
