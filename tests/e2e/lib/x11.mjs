// The real GTK window as the X server sees it (WebDriver only knows the page).
import { execFile } from "node:child_process";

function xdotool(args, env) {
  return new Promise((resolve) => {
    execFile("xdotool", args, { env, timeout: 5_000 }, (error, stdout) => {
      // xdotool exits 1 when a search finds nothing
      resolve(error ? "" : stdout);
    });
  });
}

// Windows owned by `pid` (GTK sets _NET_WM_PID on its toplevels) with their names.
// GTK's hidden client-leader window is left out unless `all` is set.
export async function windowsOfPid(pid, { env = process.env, all = false } = {}) {
  const search = ["search", ...(all ? [] : ["--onlyvisible"]), "--pid", String(pid)];
  const ids = (await xdotool(search, env)).split(/\s+/).filter(Boolean);
  const windows = [];
  for (const id of ids) {
    const name = (await xdotool(["getwindowname", id], env)).replace(/\n$/, "");
    windows.push({ id, name });
  }
  return windows;
}

export async function windowIdsNamed(exactName, env = process.env) {
  const pattern = "^" + exactName.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$";
  return (await xdotool(["search", "--name", pattern], env)).split(/\s+/).filter(Boolean);
}

export async function windowGeometry(id, env = process.env) {
  const out = await xdotool(["getwindowgeometry", "--shell", id], env);
  const values = Object.fromEntries(
    out
      .split("\n")
      .filter((line) => line.includes("="))
      .map((line) => line.split("=")),
  );
  return { x: Number(values.X), y: Number(values.Y), width: Number(values.WIDTH), height: Number(values.HEIGHT) };
}

// The window's pixels as the X server has them, written as PNG. WebDriver's own
// screenshot never answers while WebKit's compositing mode is off, so the suites
// read the screen instead (ffmpeg's x11grab).
export async function grabWindowPng(id, file, env = process.env) {
  const { x, y, width, height } = await windowGeometry(id, env);
  if (!(width > 0 && height > 0)) throw new Error(`window ${id} has no geometry`);
  const display = env.DISPLAY;
  await new Promise((resolve, reject) => {
    execFile(
      "ffmpeg",
      ["-nostdin", "-loglevel", "error", "-y", "-f", "x11grab", "-video_size", `${width}x${height}`,
        "-i", `${display}+${Math.max(0, x)},${Math.max(0, y)}`, "-frames:v", "1", file],
      { env, timeout: 10_000 },
      (error, _stdout, stderr) => (error ? reject(new Error(`x11grab failed: ${stderr || error.message}`)) : resolve()),
    );
  });
  return file;
}
