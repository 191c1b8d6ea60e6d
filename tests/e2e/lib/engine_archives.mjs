// An engine for the installer to fetch from the loopback vendor server: archives
// packed here from the system's own ffmpeg and ffprobe, their manifest, and
// responses that the test hands out piece by piece so that each step of the
// download can be seen on the page.
import { execFileSync } from "node:child_process";
import { createHash, randomBytes } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";

export const SYSTEM_FFMPEG = "/usr/bin/ffmpeg";
export const SYSTEM_FFPROBE = "/usr/bin/ffprobe";

function python() {
  return existsSync("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// `entries` maps a name inside the archive to a file, or to a Buffer to write.
// Everything sits under one top folder, as release archives have it.
function packTree(dir, top, entries) {
  const tree = join(dir, `${top}.tree`);
  for (const [name, source] of Object.entries(entries)) {
    const target = join(tree, top, name);
    mkdirSync(dirname(target), { recursive: true });
    if (Buffer.isBuffer(source)) writeFileSync(target, source);
    else copyFileSync(source, target);
  }
  return tree;
}

function archiveInfo(file, route, files) {
  const bytes = readFileSync(file);
  return { route, file, bytes, size: bytes.length, sha256: createHash("sha256").update(bytes).digest("hex"), files };
}

// Two archives, as a release may split the engine: ffmpeg in a tar.xz and
// ffprobe in a ZIP, each with random padding (which no compressor shrinks) so
// that their downloads take several steps of progress.
export function makeEngineArchives(dir, { tarPadding = 4 << 20, zipPadding = 3 << 19 } = {}) {
  mkdirSync(dir, { recursive: true });
  const tarTree = packTree(dir, "ffmpeg-e2e", {
    "bin/ffmpeg": SYSTEM_FFMPEG,
    "doc/padding.bin": randomBytes(tarPadding),
  });
  const tarFile = join(dir, "ffmpeg-e2e.tar.xz");
  execFileSync("tar", ["-C", tarTree, "-cJf", tarFile, "ffmpeg-e2e"], { stdio: ["ignore", "ignore", "pipe"] });
  const zipTree = packTree(dir, "ffprobe-e2e", {
    "bin/ffprobe": SYSTEM_FFPROBE,
    "doc/padding.bin": randomBytes(zipPadding),
  });
  const zipFile = join(dir, "ffprobe-e2e.zip");
  execFileSync(python(), ["-m", "zipfile", "-c", zipFile, "ffprobe-e2e"], { cwd: zipTree, stdio: ["ignore", "ignore", "pipe"] });
  return [
    archiveInfo(tarFile, "/engine/ffmpeg-e2e.tar.xz", { ffmpeg: "bin/ffmpeg" }),
    archiveInfo(zipFile, "/engine/ffprobe-e2e.zip", { ffprobe: "bin/ffprobe" }),
  ];
}

export function engineManifest(origin, version, archives) {
  return JSON.stringify({
    version,
    platforms: {
      "linux-x86_64": archives.map((a) => ({ url: origin + a.route, sha256: a.sha256, files: a.files })),
    },
  });
}

// Hands out one pass at a time: each turn() waits for a pass() of its own.
export function makeTurnstile() {
  let passes = 0;
  const waiting = [];
  return {
    pass() {
      const next = waiting.shift();
      if (next) next();
      else passes++;
    },
    turn() {
      if (passes > 0) {
        passes--;
        return Promise.resolve();
      }
      return new Promise((resolve) => waiting.push(resolve));
    },
    get waiting() {
      return waiting.length;
    },
  };
}

export function pieceCount(size, pieceSize) {
  return Math.ceil(size / pieceSize);
}

// Sends `bytes` with its length announced, one piece per turn. The headers go
// out at once, or with the first piece when `holdHeaders` is set.
export async function sendInPieces(res, bytes, { pieceSize, turn, holdHeaders = false }) {
  const head = () => res.writeHead(200, { "content-type": "application/octet-stream", "content-length": bytes.length });
  if (!holdHeaders) {
    head();
    res.flushHeaders();
  }
  for (let offset = 0; offset < bytes.length; offset += pieceSize) {
    await turn();
    if (res.destroyed) return;
    if (offset === 0 && holdHeaders) head();
    res.write(bytes.subarray(offset, offset + pieceSize));
  }
  res.end();
}
