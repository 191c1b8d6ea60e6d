// Loopback servers for the suites: a plain HTTP one that counts what reaches it,
// and an HTTPS one whose certificate chains to a CA made for this run.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer as createHttpServer } from "node:http";
import { createServer as createHttpsServer } from "node:https";
import { tmpdir } from "node:os";
import { join } from "node:path";

function readBody(req) {
  return new Promise((resolve, reject) => {
    const chunks = [];
    req.on("data", (chunk) => chunks.push(chunk));
    req.on("end", () => resolve(Buffer.concat(chunks)));
    req.on("error", reject);
  });
}

function defaultHandler(req, res) {
  res.writeHead(404, { "content-type": "text/plain" });
  res.end("not found");
}

// Records every connection and request, then hands the request to `handler`
// (req, res, body) -> void | Promise<void>.
function serve(server, handler, port = 0) {
  const state = { connections: 0, requests: [] };
  const sockets = new Set();
  server.on("connection", (socket) => {
    state.connections++;
    sockets.add(socket);
    socket.on("close", () => sockets.delete(socket));
  });
  server.on("request", async (req, res) => {
    const body = await readBody(req).catch(() => Buffer.alloc(0));
    state.requests.push({ method: req.method, url: req.url, headers: req.headers, body });
    try {
      await handler(req, res, body);
    } catch (err) {
      if (!res.headersSent) res.writeHead(500, { "content-type": "text/plain" });
      res.end(String(err?.stack ?? err));
    }
  });
  return new Promise((resolve, reject) => {
    server.once("error", reject);
    server.listen(port, "127.0.0.1", () => {
      server.off("error", reject);
      resolve({
        port: server.address().port,
        state,
        close() {
          for (const socket of sockets) socket.destroy();
          return new Promise((done) => server.close(() => done()));
        },
      });
    });
  });
}

// `port` 0 picks a free port; a fixed one may be taken for a while by another
// run on this machine, so binding it is retried for up to `waitMs`.
export async function startCountingHttpServer(handler = defaultHandler, { port: wanted = 0, waitMs = 60_000 } = {}) {
  const started = Date.now();
  let served;
  for (;;) {
    try {
      served = await serve(createHttpServer(), handler, wanted);
      break;
    } catch (err) {
      if (err.code !== "EADDRINUSE" || Date.now() - started > waitMs) throw err;
      await new Promise((resolve) => setTimeout(resolve, 500));
    }
  }
  const { port, state, close } = served;
  return {
    origin: `http://127.0.0.1:${port}`,
    port,
    get connections() {
      return state.connections;
    },
    get requests() {
      return state.requests;
    },
    close,
  };
}

function openssl(args, cwd) {
  execFileSync("openssl", args, { cwd, stdio: ["ignore", "ignore", "pipe"], timeout: 20_000 });
}

// A CA and a server certificate for 127.0.0.1, ::1 and localhost, made with the
// openssl CLI; nothing is reused between runs.
export function makeTestCertificates(dir = mkdtempSync(join(tmpdir(), "vantorel-e2e-ca-"))) {
  const curve = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"];
  openssl(
    ["req", "-x509", ...curve, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
      "-subj", "/CN=Vantorel e2e test CA",
      "-addext", "basicConstraints=critical,CA:TRUE",
      "-addext", "keyUsage=critical,keyCertSign,cRLSign"],
    dir,
  );
  openssl(["req", ...curve, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1"], dir);
  writeFileSync(
    join(dir, "server.ext"),
    [
      "subjectAltName=IP:127.0.0.1,IP:::1,DNS:localhost",
      "basicConstraints=critical,CA:FALSE",
      "keyUsage=critical,digitalSignature",
      "extendedKeyUsage=serverAuth",
      "",
    ].join("\n"),
  );
  openssl(
    ["x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
      "-out", "server.pem", "-days", "2", "-extfile", "server.ext"],
    dir,
  );
  return {
    dir,
    caFile: join(dir, "ca.pem"),
    certFile: join(dir, "server.pem"),
    keyFile: join(dir, "server.key"),
  };
}

export async function startHttpsTestServer(handler = defaultHandler) {
  const certs = makeTestCertificates();
  const server = createHttpsServer({ key: readFileSync(certs.keyFile), cert: readFileSync(certs.certFile) });
  const { port, state, close } = await serve(server, handler);
  return {
    origin: `https://127.0.0.1:${port}`,
    localhostOrigin: `https://localhost:${port}`,
    port,
    caFile: certs.caFile,
    get connections() {
      return state.connections;
    },
    get requests() {
      return state.requests;
    },
    async close() {
      await close();
      rmSync(certs.dir, { recursive: true, force: true });
    },
  };
}

// Fails when any request body names one of `needles`, in its raw text or in a
// JSON string it decodes to (JSON may escape what the raw text hides).
export function assertNoBodyNames(bodies, needles) {
  for (const body of bodies) {
    const decoded = [];
    JSON.parse(body.text, (_key, value) => {
      if (typeof value === "string") decoded.push(value);
      return value;
    });
    for (const needle of needles) {
      assert.ok(!body.text.includes(needle) && !decoded.some((text) => text.includes(needle)),
        `${body.path} names "${needle}": ${body.text}`);
    }
  }
}
