// The loopback servers later suites point the program at: if these fail, a
// suite's failure would say nothing about the program.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { request } from "node:https";
import { test } from "node:test";
import { startHttpsTestServer } from "./lib/servers.mjs";

function get(url, options) {
  return new Promise((resolve, reject) => {
    const req = request(url, { ...options, timeout: 5_000 }, (res) => {
      const chunks = [];
      res.on("data", (chunk) => chunks.push(chunk));
      res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks).toString() }));
    });
    req.on("timeout", () => req.destroy(new Error("timed out")));
    req.on("error", reject);
    req.end();
  });
}

test("the HTTPS test server is trusted through its own CA only", { timeout: 30_000 }, async () => {
  const server = await startHttpsTestServer((req, res, body) => {
    res.writeHead(200, { "content-type": "application/json" });
    res.end(JSON.stringify({ path: req.url, length: body.length }));
  });
  try {
    const ca = readFileSync(server.caFile);
    for (const origin of [server.origin, server.localhostOrigin]) {
      const answer = await get(`${origin}/ffmpeg-manifest.json`, { ca });
      assert.equal(answer.status, 200);
      assert.deepEqual(JSON.parse(answer.body), { path: "/ffmpeg-manifest.json", length: 0 });
    }
    await assert.rejects(get(`${server.origin}/`, {}), (err) => /self[- ]signed|unable to (get|verify)/i.test(err.message));
    assert.equal(server.requests.length, 2);
  } finally {
    await server.close();
  }
});
