// A real screen reader beside the program: the accessibility bus (started on
// the suite's private session bus, which activates nothing by itself), Orca
// with a debug log that holds every text it would speak, and the program's
// accessible tree read through AT-SPI. Everything started here is stopped by pid.
import { execFile, spawn } from "node:child_process";
import { copyFileSync, mkdirSync, openSync, closeSync, readFileSync, existsSync } from "node:fs";
import { startDriverFor, startSession } from "./app.mjs";
import { artifactsDir, makeTestEnv } from "./env.mjs";
import { fileURLToPath } from "node:url";
import { join } from "node:path";
import { killTree } from "./processes.mjs";
import { waitFor } from "./webdriver.mjs";

const treeScript = fileURLToPath(new URL("./atspi_tree.py", import.meta.url));
const orcaScript = fileURLToPath(new URL("./orca_alone.py", import.meta.url));

function runFile(program, args, env, timeoutMs = 20_000) {
  return new Promise((resolve, reject) => {
    execFile(program, args, { env, timeout: timeoutMs, maxBuffer: 64 * 1024 * 1024 }, (error, stdout, stderr) => {
      if (error) reject(new Error(`${program} ${args.join(" ")}: ${error.message}\n${stderr}`));
      else resolve(stdout);
    });
  });
}

function started(program, args, env, logFile) {
  const log = openSync(logFile, "a");
  const child = spawn(program, args, { env, stdio: ["ignore", log, log] });
  closeSync(log);
  child.on("error", () => {});
  return child;
}

const busOwned = (env, name) =>
  runFile("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", `string:${name}`], env)
    .then((out) => out.includes("boolean true"))
    .catch(() => false);

/**
 * Starts the accessibility bus and Orca in `dir` for the environment `env`
 * (whose DISPLAY and DBUS_SESSION_BUS_ADDRESS they use). Answers the screen
 * reader: what it has said, and a stop.
 */
export async function startScreenReader(env, dir) {
  mkdirSync(join(dir, "orca-prefs"), { recursive: true });
  mkdirSync(join(dir, "orca-home"), { recursive: true });
  const launcher = started("/usr/libexec/at-spi-bus-launcher", ["--launch-immediately", "--a11y=1", "--screen-reader=1"], env, join(dir, "at-spi.log"));
  const children = [launcher];
  const logFile = join(dir, "orca-debug.log");
  const stop = async () => {
    for (const child of children.reverse()) if (child.pid) await killTree(child.pid);
    // what Orca said and heard, kept with the run's other logs
    if (existsSync(logFile)) copyFileSync(logFile, join(artifactsDir(), "orca-debug.log"));
  };
  try {
    await waitFor(() => busOwned(env, "org.a11y.Bus"), { timeoutMs: 10_000, what: "the accessibility bus" });
    const orca = started(
      "/usr/bin/python3",
      [orcaScript, `--debug-file=${logFile}`, "-u", join(dir, "orca-prefs")],
      // speech-dispatcher is not started: Orca's log holds what it would speak
      { ...env, HOME: join(dir, "orca-home"), SPEECHD_CMD: "/bin/false" },
      join(dir, "orca.out"),
    );
    children.push(orca);
    const spoken = () => {
      if (!existsSync(logFile)) return [];
      return [...readFileSync(logFile, "utf8").matchAll(/SPEECH OUTPUT: '(.*?)'(?: voice=\w+)?\s*\{/g)].map((m) => m[1]);
    };
    const ready = () => existsSync(logFile) && readFileSync(logFile, "utf8").includes("DEFAULT: activating script");
    await waitFor(ready, { timeoutMs: 30_000, what: "Orca to start" }).catch((error) => {
      const tail = (file) => (existsSync(file) ? readFileSync(file, "utf8").slice(-3000) : "(none)");
      throw new Error(`${error.message}\norca output: ${tail(join(dir, "orca.out"))}\nlog: ${tail(logFile)}`);
    });
    return {
      logFile,
      spoken,
      // Where Orca holds its focus ("role | name"), as its log last told it;
      // keys typed before it holds a text field are its own browse keys.
      locus() {
        if (!existsSync(logFile)) return "";
        const moves = [...readFileSync(logFile, "utf8").matchAll(/Changing locusOfFocus from .*? to \[(.*?)\]\. Notify/g)];
        return moves.at(-1)?.[1] ?? "";
      },
      // What was said from now on: `since()` gives a reader of the later speech.
      since() {
        const from = spoken().length;
        return () => spoken().slice(from).filter((text) => !/^(tab|escape|return|comma|left shift|left control|Control|down|up|shift|ctrl)\s*$/i.test(text.trim()));
      },
      stop,
    };
  } catch (error) {
    await stop();
    throw error;
  }
}

/** The accessible tree of the application `name`, as AT-SPI gives it. */
export async function accessibleTree(env, name = "vantorel") {
  return JSON.parse(await runFile("/usr/bin/python3", [treeScript, name], env));
}

/** Every node of `tree` that passes `test`, depth first. */
export function findNodes(tree, test) {
  const found = [];
  const visit = (node) => {
    if (test(node)) found.push(node);
    for (const child of node.children) visit(child);
  };
  visit(tree);
  return found;
}

/** Keys pressed on the X server, as a keyboard would (so Orca hears them too). */
export function xKeys(env, ...keys) {
  return runFile("xdotool", ["key", "--delay", "120", ...keys], env);
}

export function focusWindow(env, id) {
  return runFile("xdotool", ["windowfocus", "--sync", id], env);
}

/**
 * The program under Orca in a test environment of its own: `prepare(work)`
 * makes the suite's media in `work` first; the window is then focused and
 * Orca has presented it. `stop()` ends the program, its driver and Orca; a
 * start that fails part way stops what it had started.
 */
export async function openUnderOrca(name, prepare) {
  const testEnv = makeTestEnv();
  // the program exports its tree to the accessibility bus Orca starts
  delete testEnv.env.NO_AT_BRIDGE;
  const opened = { testEnv, reader: null, driver: null, app: null };
  opened.stop = async () => {
    await opened.app?.stop();
    await opened.driver?.stop();
    await opened.reader?.stop();
    testEnv.cleanup();
  };
  try {
    const work = join(testEnv.dirs.root, "media");
    mkdirSync(work);
    await prepare(work);
    opened.reader = await startScreenReader(testEnv.env, join(testEnv.dirs.root, "reader"));
    opened.driver = await startDriverFor(testEnv, name);
    opened.app = await startSession(opened.driver, { name });
    await waitFor(() => opened.app.executeSync("return document.querySelector('[data-add]') !== null"), {
      timeoutMs: 20_000,
      what: "the main window",
    });
    const [window] = await opened.app.windows();
    await focusWindow(testEnv.env, window.id);
    await waitFor(() => opened.reader.spoken().some((text) => text.startsWith("Vantorel")), {
      timeoutMs: 15_000,
      what: "Orca to present the window",
    });
    return opened;
  } catch (error) {
    await opened.stop();
    throw error;
  }
}
