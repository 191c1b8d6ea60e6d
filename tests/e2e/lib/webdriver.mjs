// A small W3C WebDriver client: only what the suites use, over fetch.
import { writeFile } from "node:fs/promises";

const REQUEST_TIMEOUT_MS = 20_000;

export class WebDriverError extends Error {
  constructor(method, path, status, value) {
    const detail = value && typeof value === "object" ? `${value.error}: ${value.message}` : String(value);
    super(`${method} ${path} -> ${status} ${detail}`);
    this.status = status;
    this.code = value?.error;
  }
}

export async function request(baseUrl, method, path, body, timeoutMs = REQUEST_TIMEOUT_MS) {
  const init = { method, signal: AbortSignal.timeout(timeoutMs), headers: {} };
  if (body !== undefined) {
    init.body = JSON.stringify(body);
    init.headers["content-type"] = "application/json; charset=utf-8";
  }
  let response;
  let text;
  try {
    response = await fetch(baseUrl + path, init);
    text = await response.text();
  } catch (err) {
    if (err?.name === "TimeoutError") throw new Error(`${method} ${path}: no answer within ${timeoutMs} ms`);
    throw new Error(`${method} ${path}: ${err?.cause?.message ?? err?.message ?? err}`);
  }
  let parsed;
  try {
    parsed = text ? JSON.parse(text) : {};
  } catch {
    throw new WebDriverError(method, path, response.status, text);
  }
  if (!response.ok) throw new WebDriverError(method, path, response.status, parsed.value);
  return parsed.value;
}

// Starts the program through the driver; the program gets only `args`.
export async function newSession(driverUrl, { binary, args = ["--automation"], timeoutMs = 20_000 }) {
  const capabilities = {
    alwaysMatch: {
      "webkitgtk:browserOptions": { binary, args },
    },
  };
  const value = await request(driverUrl, "POST", "/session", { capabilities }, timeoutMs);
  const session = { driverUrl, id: value.sessionId, capabilities: value.capabilities };
  await setTimeouts(session, { script: 15_000, pageLoad: 20_000 });
  return session;
}

function sessionRequest(session, method, path, body, timeoutMs) {
  return request(session.driverUrl, method, `/session/${session.id}${path}`, body, timeoutMs);
}

export function setTimeouts(session, timeouts) {
  return sessionRequest(session, "POST", "/timeouts", timeouts);
}

export function executeSync(session, script, args = []) {
  return sessionRequest(session, "POST", "/execute/sync", { script, args });
}

// The script's last argument is the callback that finishes it.
export function executeAsync(session, script, args = [], timeoutMs = REQUEST_TIMEOUT_MS) {
  return sessionRequest(session, "POST", "/execute/async", { script, args }, timeoutMs);
}

export function getTitle(session) {
  return sessionRequest(session, "GET", "/title");
}

export function getUrl(session) {
  return sessionRequest(session, "GET", "/url");
}

// WebKitGTK never answers this while its compositing mode is off (as the
// suites run it); x11.mjs grabs the window from the X server instead.
export async function screenshot(session, file, timeoutMs = 10_000) {
  const base64 = await sessionRequest(session, "GET", "/screenshot", undefined, timeoutMs);
  const png = Buffer.from(base64, "base64");
  if (file) await writeFile(file, png);
  return png;
}

export function deleteSession(session, timeoutMs = 15_000) {
  return request(session.driverUrl, "DELETE", `/session/${session.id}`, undefined, timeoutMs);
}

// Polls `probe` until it returns a truthy value; gives the last error on time-out.
export async function waitFor(probe, { timeoutMs = 10_000, intervalMs = 100, what = "condition" } = {}) {
  const deadline = Date.now() + timeoutMs;
  let lastError;
  for (;;) {
    try {
      const value = await probe();
      if (value) return value;
    } catch (err) {
      lastError = err;
    }
    if (Date.now() >= deadline) {
      const reason = lastError ? `: ${lastError.message}` : "";
      throw new Error(`timed out after ${timeoutMs} ms waiting for ${what}${reason}`);
    }
    await new Promise((resolve) => setTimeout(resolve, intervalMs));
  }
}
