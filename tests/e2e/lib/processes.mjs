// Finding and ending the processes a test started, always by process id.
import { readFileSync, readdirSync, readlinkSync } from "node:fs";

// Fields after the command name, which may itself hold spaces and parentheses.
function statFields(pid) {
  try {
    const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
    return stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  } catch {
    return null;
  }
}

function startTime(pid) {
  const fields = statFields(pid);
  return fields ? fields[19] : null;
}

export function processIdentity(pid) {
  const started = startTime(pid);
  return started === null ? null : { pid, started };
}

export function isRunning(pid) {
  const fields = statFields(pid);
  return fields !== null && fields[0] !== "Z" && fields[0] !== "X";
}

export function childPids(pid) {
  const children = [];
  let tasks;
  try {
    tasks = readdirSync(`/proc/${pid}/task`);
  } catch {
    return children;
  }
  for (const tid of tasks) {
    try {
      const text = readFileSync(`/proc/${pid}/task/${tid}/children`, "utf8").trim();
      if (text) children.push(...text.split(/\s+/).map(Number));
    } catch {
      // the task ended meanwhile
    }
  }
  return children;
}

export function descendantPids(pid) {
  const found = [];
  const pending = childPids(pid);
  while (pending.length) {
    const next = pending.shift();
    if (found.includes(next)) continue;
    found.push(next);
    pending.push(...childPids(next));
  }
  return found;
}

// Pids below `pid` whose command is `comm`, zombies included.
export function descendantsNamed(pid, comm) {
  return descendantPids(pid).filter((child) => {
    try {
      const stat = readFileSync(`/proc/${child}/stat`, "utf8");
      return stat.slice(stat.indexOf("(") + 1, stat.lastIndexOf(")")) === comm;
    } catch {
      return false;
    }
  });
}

export function executableOf(pid) {
  try {
    return readlinkSync(`/proc/${pid}/exe`);
  } catch {
    return null;
  }
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ends `pid` and everything below it. The tree is read before the first signal,
// since orphans are re-parented and could not be found afterwards; a start time
// check keeps a recycled pid from being hit.
// `target` is a pid, or an identity taken earlier with processIdentity().
export async function killTree(target, { graceMs = 2_000 } = {}) {
  const root = typeof target === "number" ? processIdentity(target) : target;
  if (!root || startTime(root.pid) !== root.started) return;
  const targets = [root, ...descendantPids(root.pid).map(processIdentity)].filter((t) => t && t.started !== null);
  const signal = (name) => {
    for (const t of targets) {
      if (startTime(t.pid) !== t.started || !isRunning(t.pid)) continue;
      try {
        process.kill(t.pid, name);
      } catch {
        // already gone
      }
    }
  };
  signal("SIGTERM");
  const deadline = Date.now() + graceMs;
  while (Date.now() < deadline && targets.some((t) => startTime(t.pid) === t.started && isRunning(t.pid))) {
    await sleep(50);
  }
  signal("SIGKILL");
}
